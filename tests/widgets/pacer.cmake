# The shared repaint pacer of the live displays (widgets/DisplayPacer).
vesk_add_test(tst_displaypacer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_displaypacer.cpp
  LIBS vesk_widgets
  LABELS widgets)
