# cmake -DSOURCE_DIR=<source root> [-DWINDOW_SOURCES=<file;...>] -P CheckWindowIncludes.cmake
# Fails, naming each place, when the main window's sources include an engine's header: the
# window reaches the engines only through the signal chain (app/SignalChain.h), its commands
# in and its display signals out. Outside app/, widgets/ and help/ the window may include
# value types only; a header that declares a QObject (Q_OBJECT) there is an engine's.
# WINDOW_SOURCES defaults to app/MainWindow.h and app/MainWindow*.cpp.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED WINDOW_SOURCES)
  file(GLOB WINDOW_SOURCES "${SOURCE_DIR}/app/MainWindow.h" "${SOURCE_DIR}/app/MainWindow*.cpp")
endif()
set(_window_folders app widgets help)

set(_violations 0)
foreach(_file IN LISTS WINDOW_SOURCES)
  file(STRINGS "${_file}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
  file(RELATIVE_PATH _shown "${SOURCE_DIR}" "${_file}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" _header "${_line}")
    string(REGEX REPLACE "/.*$" "" _root "${_header}")
    if(_root IN_LIST _window_folders OR NOT EXISTS "${SOURCE_DIR}/${_header}")
      continue() # the window's own folders, or a system or third-party header
    endif()
    file(STRINGS "${SOURCE_DIR}/${_header}" _qobject REGEX "^[ \t]*Q_OBJECT")
    if(_qobject)
      message("${_shown}: includes the engine header \"${_header}\": reach the engine through "
              "app/SignalChain.h (a command, a state query or a display signal)")
      math(EXPR _violations "${_violations} + 1")
    endif()
  endforeach()
endforeach()

if(_violations GREATER 0)
  message(FATAL_ERROR "${_violations} engine headers included by the window")
endif()
list(LENGTH WINDOW_SOURCES _count)
message(STATUS "The window's ${_count} sources include no engine header")
