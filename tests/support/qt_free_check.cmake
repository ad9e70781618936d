# The check that keeps Qt out of the rooms without it (cmake/qt_free_room.cmake) on one-line
# sources: each way of including a Qt header is refused, naming the file and the line, and the
# headers of the standard library and the system (queue, quota.h, quadmath.h) pass.
#   cmake -DCHECK=cmake/qt_free_room.cmake -DWORK=folder -P qt_free_check.cmake
cmake_minimum_required(VERSION 3.25)
set(refused "<QObject>" "<QtCore/qglobal.h>" "<qt6/QtCore/qobject.h>" "\"QString\"")
set(allowed "<queue>" "<sys/quota.h>" "\"platform/system/event_loop.h\"" "<quadmath.h>")
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
set(n 0)
foreach(header IN LISTS refused allowed)
  math(EXPR n "${n} + 1")
  set(source ${WORK}/case${n}.cpp)
  file(WRITE ${source} "// a room's source\n  #  include ${header}\nint x;\n")
  file(WRITE ${WORK}/case${n}.sources "${source}\n")
  file(REMOVE ${WORK}/case${n}.stamp)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOM=case${n} -DSOURCES_FILE=${WORK}/case${n}.sources
                          -DSTAMP=${WORK}/case${n}.stamp -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE said)
  if(header IN_LIST refused)
    if(status EQUAL 0 OR NOT said MATCHES "case${n} is a room without Qt, but includes Qt:.*case${n}\\.cpp: #  include")
      message(SEND_ERROR "${header} was not refused: ${status} ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/case${n}.stamp)
    message(SEND_ERROR "${header} was refused: ${said}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
