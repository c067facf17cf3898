# The review's spectrogram (widgets/SpectrogramWidget and its tiles).
vesk_add_test(tst_spectrogramwidget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_spectrogramwidget.cpp
  LIBS vesk_widgets vesk_session vesk_common
  LABELS widgets)
