# A label that lays each of its repeating texts out once (widgets/RepeatingTextLabel).
vesk_add_test(tst_repeatingtextlabel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_repeatingtextlabel.cpp
  LIBS vesk_widgets
  LABELS widgets)
