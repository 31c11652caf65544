# Runs orva-player for one case and checks what it reports.
#   flood:  the built-in scene, 2 s pushed as fast as possible, every
#           scripted event on (sync pair, drop and re-add, stream-set unit):
#           buffers overflow and flush, and every unit is still accounted for
#   scene:  the same 2 s in live timing: every stream plays, the first camera
#           in both its picture sizes, and the dumps and pictures are written
#   files:  an mp4 (H.264 + AAC) and a wav file made with ffmpeg, two copies
#   errors: a missing file, a codec the plug-in does not know, bad options
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# EMULATOR runs a cross-built player (wine for the Windows build).
function(run_player out_rc out_err)
  execute_process(COMMAND ${EMULATOR} ${PLAYER} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${WORK})
  message(STATUS "orva-player ${ARGN} -> ${rc}\n${out}${err}")
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_err} "${err}" PARENT_SCOPE)
endfunction()

# Every stream of the summary: pushed = refused + delivered + thrown away
# for a reason; nothing missing; the allocator saw every unit come back once.
function(check_summary json_file min_streams every_stream_plays)
  file(READ ${json_file} json)
  string(JSON accounted GET "${json}" accounted)
  if(NOT accounted)
    message(FATAL_ERROR "the summary says units went astray")
  endif()
  string(JSON count LENGTH "${json}" streams)
  if(count LESS ${min_streams})
    message(FATAL_ERROR "${count} streams, expected at least ${min_streams}")
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${json}" streams ${i} name)
    set(sum 0)
    foreach(field refusedTotal delivered decodeFailed flushed unsubscribed leftAtStop)
      string(JSON v GET "${json}" streams ${i} ${field})
      math(EXPR sum "${sum} + ${v}")
    endforeach()
    string(JSON pushed GET "${json}" streams ${i} pushed)
    string(JSON delivered GET "${json}" streams ${i} delivered)
    string(JSON missing GET "${json}" streams ${i} missing)
    string(JSON unmatched GET "${json}" streams ${i} unmatched)
    if(NOT pushed EQUAL sum OR NOT missing EQUAL 0 OR NOT unmatched EQUAL 0)
      message(FATAL_ERROR "${name}: pushed ${pushed}, accounted ${sum}, missing ${missing}, unmatched ${unmatched}")
    endif()
    if(pushed EQUAL 0 OR (every_stream_plays AND delivered EQUAL 0))
      message(FATAL_ERROR "${name}: pushed ${pushed}, delivered ${delivered}")
    endif()
  endforeach()
  foreach(field live badFrees)
    string(JSON v GET "${json}" allocator ${field})
    if(NOT v EQUAL 0)
      message(FATAL_ERROR "allocator ${field} is ${v}")
    endif()
  endforeach()
  string(JSON bad GET "${json}" badPictures)
  if(NOT bad EQUAL 0)
    message(FATAL_ERROR "${bad} delivered pictures disagree with their headers")
  endif()
endfunction()

function(check_png path)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "no ${path}")
  endif()
  file(READ ${path} signature LIMIT 8 HEX)
  if(NOT signature STREQUAL "89504e470d0a1a0a")
    message(FATAL_ERROR "${path} is not a PNG (${signature})")
  endif()
endfunction()

if(CASE STREQUAL "flood")
  run_player(rc err --fast --duration 2 --quiet --summary-json ${WORK}/summary.json
             --out ${WORK}/pictures)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit status ${rc}")
  endif()
  check_summary(${WORK}/summary.json 5 FALSE)
  check_png(${WORK}/pictures/contact-sheet.png)
elseif(CASE STREQUAL "scene")
  # The sync pair's last second stays in its window: pair the microphone
  # with a camera that keeps its picture size.
  run_player(rc err --duration 2 --quiet --sync 2,5 --summary-json ${WORK}/summary.json
             --out ${WORK}/pictures --dump ${WORK}/dump)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit status ${rc}")
  endif()
  check_summary(${WORK}/summary.json 5 TRUE)
  file(READ ${WORK}/summary.json json)
  # The stream-set unit came through as one notice.
  string(JSON sets LENGTH "${json}" streamSets)
  string(JSON control GET "${json}" controlResult)
  if(NOT sets EQUAL 1 OR NOT control EQUAL 0)
    message(FATAL_ERROR "stream-set unit answered ${control}, ${sets} notices")
  endif()
  # The first camera changes its picture size half-way; both sizes arrive.
  string(JSON sizes GET "${json}" streams 0 sizes)
  if(NOT sizes EQUAL 2)
    message(FATAL_ERROR "camera 1 delivered ${sizes} picture sizes, expected 2")
  endif()
  # The dropped camera was refused while it was not wanted.
  string(JSON notWanted ERROR_VARIABLE none GET "${json}" streams 3 refused 1)
  if(none OR notWanted EQUAL 0)
    message(FATAL_ERROR "camera 4 was never refused as not wanted")
  endif()
  check_png(${WORK}/pictures/contact-sheet.png)
  file(GLOB plots ${WORK}/pictures/timing-*.svg)
  list(LENGTH plots n)
  if(NOT n EQUAL 5)
    message(FATAL_ERROR "${n} timing plots, expected 5")
  endif()
  file(GLOB y4m ${WORK}/dump/*.y4m)
  file(GLOB wav ${WORK}/dump/*.wav)
  list(LENGTH y4m ny)
  list(LENGTH wav nw)
  if(ny LESS 5 OR NOT nw EQUAL 1)  # camera 1 has two files, one per picture size
    message(FATAL_ERROR "${ny} y4m and ${nw} wav dumps")
  endif()
  file(READ ${WORK}/dump/5-mic.wav riff LIMIT 4 HEX)
  if(NOT riff STREQUAL "52494646")
    message(FATAL_ERROR "5-mic.wav is no wav file")
  endif()
  file(REMOVE_RECURSE ${WORK}/dump)  # tens of megabytes of pictures
elseif(CASE STREQUAL "files")
  if(NOT FFMPEG)
    message(STATUS "no ffmpeg program: nothing to check")
    return()
  endif()
  execute_process(COMMAND ${FFMPEG} -v error -y
      -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=300:sample_rate=44100
      -t 2 -c:v libx264 -g 25 -bf 0 -c:a aac ${WORK}/clip.mp4
    RESULT_VARIABLE rc1)
  execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100
      -ac 2 -t 2 ${WORK}/tone.wav RESULT_VARIABLE rc2)
  if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make the input files")
  endif()
  run_player(rc err --fast --quiet --copies 2 --threads 3 --format i420
             --summary-json ${WORK}/summary.json --out ${WORK}/pictures
             ${WORK}/clip.mp4 ${WORK}/tone.wav)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit status ${rc}")
  endif()
  check_summary(${WORK}/summary.json 6 FALSE)
  check_png(${WORK}/pictures/contact-sheet.png)
elseif(CASE STREQUAL "errors")
  # Each bad input gets its message and exit status 2, never a crash.
  set(cases
    "cannot open|${WORK}/missing.mp4"
    "unknown option|--no-such-option"
    "expected 1 to 20|--threads|0"
    "is not audio|--sync|1,2"
    "there is no stream|--drop|9@1"
    "unknown --format|--format|rgb48")
  if(FFMPEG)
    execute_process(COMMAND ${FFMPEG} -v error -y -f lavfi -i testsrc=size=64x64:rate=5 -t 1
      -c:v mpeg2video ${WORK}/mpeg2.mpg RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      list(APPEND cases "unsupported video codec|${WORK}/mpeg2.mpg")
    endif()
  endif()
  foreach(c ${cases})
    string(REPLACE "|" ";" args "${c}")
    list(POP_FRONT args expected)
    run_player(rc err --quiet --duration 0.5 ${args})
    if(NOT rc EQUAL 2 OR NOT err MATCHES "${expected}")
      message(FATAL_ERROR "${args}: exit status ${rc}, expected 2 with '${expected}'")
    endif()
  endforeach()
endif()
