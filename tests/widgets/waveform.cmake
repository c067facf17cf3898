# The audio waveform (widgets/AudioWaveformWidget).
vesk_add_test(tst_audiowaveformwidget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_audiowaveformwidget.cpp
  LIBS vesk_widgets
  LABELS widgets)
