# The steady place of an often-changing label (widgets/SteadyLabelPlace).
vesk_add_test(tst_steadylabelplace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_steadylabelplace.cpp
  LIBS vesk_widgets
  LABELS widgets)
