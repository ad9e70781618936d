# The walls between the rooms (the root CMakeLists.txt's humtone_room): with a room's own include
# path, a header of a room it may not use is not found, and one of a room it uses is. A one-line
# source per case, compiled for its syntax only.
#   cmake -DCXX=compiler -DWORK=folder -DROOMS=name=dir|dir...;... -P room_walls_check.cmake
cmake_minimum_required(VERSION 3.25)
# room, header, refused or allowed
set(cases
  "humtone_sound_files|platform/emulated/emulated_port_device.h|refused"
  "humtone_sound_files|platform/emulated/sound_output/audio_output.h|refused"
  "humtone_sound_files|platform/speaker_choice/speaker_choice.h|refused"
  "humtone_sound_files|platform/ports/port_device.h|allowed"
  "humtone_ports|platform/emulated/emulated_speaker.h|refused"
  "humtone_ports|platform/sound_files/sound_file.h|refused"
  "humtone_ports|platform/speaker_choice/speaker_choice.h|refused"
  "humtone_ports|engine/module1.h|refused"
  "humtone_emulated|platform/sound_files/wav_output_device.h|refused"
  "humtone_emulated|platform/speaker_choice/speaker_choice.h|refused"
  "humtone_emulated|platform/emulated/sound_output/audio_output.h|allowed"
  "humtone_speaker_choice|engine/module1.h|refused"
  "humtone_speaker_choice|platform/sound_files/sound_file.h|refused"
  "humtone_speaker_choice|platform/emulated/emulated_port_device.h|allowed"
  "humtone_engine|platform/speaker_choice/speaker_choice.h|refused"
  "humtone_engine|platform/ports/port_io.h|allowed")
foreach(room IN LISTS ROOMS)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${room}")
  string(REPLACE "|" ";" dirs "${CMAKE_MATCH_2}")
  set(flags_${CMAKE_MATCH_1} "")
  foreach(dir IN LISTS dirs)
    list(APPEND flags_${CMAKE_MATCH_1} "-I${dir}")
  endforeach()
endforeach()
file(MAKE_DIRECTORY ${WORK})
set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 room)
  list(GET case 1 header)
  list(GET case 2 expected)
  if(NOT DEFINED flags_${room})
    message(SEND_ERROR "no include path given for ${room}")
    math(EXPR failures "${failures} + 1")
    continue()
  endif()
  math(EXPR n "${n} + 1")
  set(source ${WORK}/case${n}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags_${room}} ${source}
                  RESULT_VARIABLE status ERROR_VARIABLE said)
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${header}")
  if(expected STREQUAL "refused")
    if(status EQUAL 0 OR NOT said MATCHES "${pattern}: No such file or directory")
      message(SEND_ERROR "${room} reached ${header}: ${status} ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT status EQUAL 0)
    message(SEND_ERROR "${room} could not include ${header}: ${said}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
