# Text from outside shown as text: tooltips, message boxes, bidirectional controls
# (widgets/OutsideText), and the session table's tooltip.
vesk_add_test(tst_outsidetext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_outsidetext.cpp
  LIBS vesk_widgets vesk_session vesk_common vesk_test_support
  LABELS widgets)
