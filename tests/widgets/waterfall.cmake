# The spectrum waterfall (widgets/SweepVisualizerWidget).
vesk_add_test(tst_sweepvisualizerwidget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sweepvisualizerwidget.cpp
  LIBS vesk_widgets
  LABELS widgets)
