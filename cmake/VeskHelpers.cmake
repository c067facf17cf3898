# vesk_include_folder(<target> <PUBLIC|PRIVATE|INTERFACE> [<folder>])
# Makes "<folder>/Header.h" reachable for the target (and, PUBLIC, for whatever links it) and
# nothing else of the tree: each target gets a directory of its own in the build tree that
# holds one symbolic link named like the folder, pointing at it. No target has the source
# root on its include path, so an include of a subsystem the target does not link fails to
# compile. <folder> is relative to the source root; by default the current source folder.
function(vesk_include_folder target scope)
  if(ARGC GREATER 2)
    set(_folder "${ARGV2}")
  else()
    file(RELATIVE_PATH _folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set(_root "${CMAKE_BINARY_DIR}/include/${target}")
  get_filename_component(_parent "${_root}/${_folder}" DIRECTORY)
  file(MAKE_DIRECTORY "${_parent}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${_folder}" "${_root}/${_folder}" SYMBOLIC)
  target_include_directories(${target} ${scope} "${_root}")
  # What cmake/CheckLayers.cmake compares every include with.
  set_property(GLOBAL APPEND PROPERTY VESK_INCLUDE_FOLDERS "${target}|${scope}|${_folder}")
endfunction()

# vesk_add_library(<name> SOURCES ... [LIBS ...])
# One static library per subsystem folder; warnings on for our own code only. Its folder is
# its public include path: consumers write "subsystem/Header.h" and reach it only by linking.
function(vesk_add_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  vesk_include_folder(${name} PUBLIC)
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
  # The test's own folder (its fixtures and helpers); everything else through T_LIBS.
  vesk_include_folder(${name} PRIVATE)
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

# vesk_write_layers(<file>)
# Writes, for every target of this tree, its sources, the targets it links directly and the
# folders it may include, for cmake/CheckLayers.cmake to compare with the includes.
function(vesk_write_layers file)
  set(_dirs "${CMAKE_SOURCE_DIR}")
  set(_targets "")
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    if(_dir MATCHES "/third_party(/|$)")
      continue()
    endif()
    get_property(_sub DIRECTORY "${_dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_sub})
    get_property(_here DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _targets ${_here})
  endwhile()

  get_property(_folders GLOBAL PROPERTY VESK_INCLUDE_FOLDERS)
  set(_text "set(VESK_INCLUDE_FOLDERS \"${_folders}\")\n")
  set(_checked "")
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "UTILITY" OR _type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(_src_dir ${_t} SOURCE_DIR)
    get_target_property(_sources ${_t} SOURCES)
    set(_files "")
    foreach(_s IN LISTS _sources)
      if(NOT _s MATCHES "\\.(h|hpp|c|cc|cpp)$")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${_s}")
        set(_s "${_src_dir}/${_s}")
      endif()
      if(EXISTS "${_s}" AND _s MATCHES "^${CMAKE_SOURCE_DIR}/")
        list(APPEND _files "${_s}")
      endif()
    endforeach()
    get_target_property(_links ${_t} LINK_LIBRARIES)
    set(_our_links "")
    foreach(_l IN LISTS _links)
      if(TARGET "${_l}")
        list(APPEND _our_links "${_l}")
      endif()
    endforeach()
    list(APPEND _checked ${_t})
    string(APPEND _text "set(VESK_LAYER_${_t}_SOURCES \"${_files}\")\n")
    string(APPEND _text "set(VESK_LAYER_${_t}_LINKS \"${_our_links}\")\n")
  endforeach()
  string(APPEND _text "set(VESK_LAYER_TARGETS \"${_checked}\")\n")
  file(WRITE "${file}" "${_text}")
endfunction()
