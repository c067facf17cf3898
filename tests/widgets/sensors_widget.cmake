# The Sensors dock's widget (widgets/SensorsWidget).
vesk_add_test(tst_sensorswidget
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sensorswidget.cpp
  LIBS vesk_widgets
  LABELS widgets sensors)
