# vesk_add_library(<name> SOURCES ... [LIBS ...])
# One static library per subsystem folder; warnings on for our own code only.
function(vesk_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_LIBS})
endfunction()

# vesk_add_test(<name> SOURCES ... LIBS ... LABELS ... [ENVIRONMENT ...] [TIMEOUT s] [COMMAND_WRAPPER ...])
# A Qt Test executable registered with CTest; widget tests run on the offscreen platform
# unless the test's own environment says otherwise.
function(vesk_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;COMMAND_WRAPPER" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "test ${name} needs a subsystem label")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    VESK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VESK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${T_COMMAND_WRAPPER} $<TARGET_FILE:${name}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # End-to-end runs use real-time devices and private servers: one at a time.
  set(_serial FALSE)
  if("e2e" IN_LIST T_LABELS)
    set(_serial TRUE)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    RUN_SERIAL ${_serial}
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;${T_ENVIRONMENT}")
endfunction()
