# Rooms without Qt: the engine and everything below it, and the commands' program.
#
# Such a room links nothing of Qt, so no Qt header is on its include path and a Qt include fails to
# compile. Two checks make that refusal say why, and keep it from eroding:
#   - at configure time, humtone_check_qt_free_rooms() fails when a room without Qt links a Qt
#     library, however indirectly (through another room, say), naming the chain;
#   - at build time, before the room compiles, this file run as a script (cmake -P) fails when one of
#     its sources includes a Qt header, naming the file and the line.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  # Script mode: -DROOM=name -DSOURCES_FILE=file (one source per line) -DSTAMP=file
  file(STRINGS "${SOURCES_FILE}" sources)
  set(found "")
  foreach(source IN LISTS sources)
    if(NOT EXISTS "${source}")
      continue()
    endif()
    # <QObject>, <QtCore/qglobal.h>, <qt6/...>: the forms a Qt header is included by. (Its lower-case
    # names, <qglobal.h>, are not told from others such as <quadmath.h>; without Qt's own folders on
    # the include path, which nothing here links, they fail to compile anyway.)
    file(STRINGS "${source}" includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](Q[A-Za-z0-9_]*[>\"/]|Qt[A-Za-z]*/|qt[0-9]*/)")
    foreach(line IN LISTS includes)
      string(STRIP "${line}" line)
      string(APPEND found "\n  ${source}: ${line}")
    endforeach()
  endforeach()
  if(found)
    message(FATAL_ERROR "${ROOM} is a room without Qt, but includes Qt:${found}\n"
                        "Plain C++ here; the window's side of the toolkit is platform/toolkit.")
  endif()
  file(TOUCH "${STAMP}")
  return()
endif()

set(HUMTONE_QT_FREE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# Marks `target` (a room, or a program) as one without Qt.
function(humtone_qt_free target)
  set_property(GLOBAL APPEND PROPERTY HUMTONE_QT_FREE_TARGETS ${target})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  get_target_property(sources ${target} SOURCES)
  set(list_file ${CMAKE_BINARY_DIR}/rooms/${target}.sources)
  list(JOIN sources "\n" lines)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${lines}\n")
  set(stamp ${CMAKE_BINARY_DIR}/rooms/${target}.qt-free)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOM=${target} -DSOURCES_FILE=${list_file} -DSTAMP=${stamp}
            -P ${HUMTONE_QT_FREE_SCRIPT}
    DEPENDS ${sources} ${list_file} ${HUMTONE_QT_FREE_SCRIPT}
    COMMENT "${target} includes no Qt"
    VERBATIM)
  target_sources(${target} PRIVATE ${stamp})
endfunction()

# Sets `out` to the chain through which `item` links a Qt library ("a -> b -> Qt6::Core"), or to
# nothing.
function(humtone_qt_chain item out)
  set(${out} "" PARENT_SCOPE)
  if(item MATCHES "^Qt[0-9]*::" OR item MATCHES "libQt[0-9]")
    set(${out} ${item} PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET ${item})
    return()
  endif()
  get_target_property(imported ${item} IMPORTED)
  set(properties INTERFACE_LINK_LIBRARIES)
  if(NOT imported)
    list(APPEND properties LINK_LIBRARIES)
  endif()
  foreach(property IN LISTS properties)
    get_target_property(links ${item} ${property})
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      # A static room's private links reach its users as $<LINK_ONLY:...>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      humtone_qt_chain("${link}" chain)
      if(chain)
        set(${out} "${item} -> ${chain}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
endfunction()

# Called once every target is defined.
function(humtone_check_qt_free_targets)
  get_property(targets GLOBAL PROPERTY HUMTONE_QT_FREE_TARGETS)
  foreach(target IN LISTS targets)
    humtone_qt_chain(${target} chain)
    if(chain)
      message(FATAL_ERROR "${target} is built without Qt, but links it: ${chain}")
    endif()
  endforeach()
endfunction()
