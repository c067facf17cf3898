# Runs the planted races (PlantedRaces.cpp) under ThreadSanitizer with the suppression file the
# thread-sanitized tests use, and fails if the file hides one of them or if the hand-overs done
# right are reported. -DPROGRAM=<tsan_planted_races> -DSUPPRESSIONS=<tests/tsan.supp>
set(ENV{TSAN_OPTIONS} "suppressions=${SUPPRESSIONS} print_suppressions=1 die_after_fork=0 history_size=7")

# case;what must be reported (both sides of the planted race), or "" for nothing at all
set(_cases
  "thread|CountingThread::run[^=]*raceOnThread|raceOnThread[^=]*CountingThread::run"
  "queued|Counter::countInQueuedSlot[^=]*raceInQueuedSlot|raceInQueuedSlot[^=]*Counter::countInQueuedSlot"
  "pooled|countOnPool[^=]*raceOnPool|raceOnPool[^=]*countOnPool"
  "clean|-")
set(_failed "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(POP_FRONT _parts _name)
  list(JOIN _parts "|" _expected)
  if(_expected STREQUAL "-")
    set(_expected "")
  endif()
  execute_process(COMMAND "${PROGRAM}" ${_name} OUTPUT_VARIABLE _out ERROR_VARIABLE _out
    RESULT_VARIABLE _rc TIMEOUT 60)
  if(_out MATCHES "unexpected memory mapping|ThreadSanitizer failed to allocate")
    # TSan's fixed memory layout does not fit this kernel's address randomisation.
    execute_process(COMMAND setarch -R "${PROGRAM}" ${_name} OUTPUT_VARIABLE _out ERROR_VARIABLE _out
      RESULT_VARIABLE _rc TIMEOUT 60)
    if(_out MATCHES "unexpected memory mapping|ThreadSanitizer failed to allocate|setarch:")
      message("ThreadSanitizer cannot run on this machine:\n${_out}")
      return()
    endif()
  endif()
  string(REGEX MATCH "Matched [0-9]+ suppressions[^\n]*\n([0-9]+ [^\n]*\n)*" _matched "${_out}")
  string(REGEX MATCHALL "WARNING: ThreadSanitizer: [^(]*" _warnings "${_out}")
  list(LENGTH _warnings _count)
  # One report runs from its WARNING line to the next rule of "="; joined into one line, a
  # regular expression sees both of its stacks.
  string(REPLACE "\n" " " _flat "${_out}")
  if(_expected)
    if(_flat MATCHES "WARNING: ThreadSanitizer: data race \\(pid=[0-9]+\\)[^=]*(${_expected})")
      message("${_name}: the planted race is reported (${_count} reports)")
    else()
      list(APPEND _failed ${_name})
      message("${_name}: the planted race is NOT reported; ${_matched}\n${_out}")
    endif()
  elseif(_count EQUAL 0 AND _rc EQUAL 0)
    message("${_name}: nothing reported")
  else()
    list(APPEND _failed ${_name})
    message("${_name}: ${_count} reports (exit ${_rc}) where nothing should be\n${_out}")
  endif()
  if(_matched)
    message("${_name}: ${_matched}")
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "planted races: ${_failed} failed")
endif()
