# The EMF timeline and the detection log (widgets/EMFTimelineWidget, widgets/DetectionLogWidget).
vesk_add_test(tst_emftimelinewidget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_emftimelinewidget.cpp
  LIBS vesk_widgets
  LABELS widgets)
vesk_add_test(tst_detectionlogwidget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_detectionlogwidget.cpp
  LIBS vesk_widgets
  LABELS widgets)
