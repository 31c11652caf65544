# Runs orva-player for one case and checks what it reports.
#   flood:  the built-in scene, 2 s pushed as fast as possible, every
#           scripted event on (sync pair, drop and re-add, stream-set unit):
#           buffers overflow and flush, and every unit is still accounted for
#   scene:  the same 2 s in live timing: every stream plays, the first camera
#           in both its picture sizes, and the dumps and pictures are written
#           (played again when the machine fell behind real time)
#   files:  an mp4 (H.264 + AAC) and a wav file made with ffmpeg, two copies
#   errors: a missing file, a codec the plug-in does not know, bad options
# and one case for each fault a user met:
#   rawtiming: raw .h264 and .hevc files (no timestamps) play at their frame rate
#   oddsizes:  175x143 pictures of every codec dumped as nv12
#   tracks:    a TS with an MP2 track plays its video and warns about the rest
#   outputs:   output paths that cannot be written (a file on the way, a
#              folder that takes no files) stop the run at once;
#              --summary-json - writes the JSON to standard output
#   names:     the same file twice gives distinct stream names; a stream is
#              named after its file without the folder (a Windows path too);
#              a stream with nothing delivered shows "-" for its latencies
#   options:   -h, --version, a bad --format before the scene is encoded,
#              --drop and --add past the end, a bad --layout or --window-size,
#              a camera list that is missing or names a camera without url,
#              a camera list with inputs besides; I420 without --format
#   bframes:   a B-frame file, in live timing and with --fast, delivers every
#              picture: nothing fails, is flushed or stays in the decoder
#   gray8:     a gray8 dump has the levels of an i420 one
#   progress:  the encoding of the built-in scene says how far it is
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
  set(player_out "${out}" PARENT_SCOPE)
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
    foreach(field refusedTotal delivered decodeFailed reorderHeld flushed unsubscribed leftAtStop)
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

# Makes a clip with ffmpeg; the case ends quietly when there is no ffmpeg.
function(make_clip path)
  if(NOT FFMPEG)
    message(STATUS "no ffmpeg program: nothing to check")
    return()
  endif()
  execute_process(COMMAND ${FFMPEG} -v error -y ${ARGN} ${path} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not make ${path}")
  endif()
endfunction()

function(expect_exit rc wanted what)
  if(NOT rc EQUAL ${wanted})
    message(FATAL_ERROR "${what}: exit status ${rc}, expected ${wanted}")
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
  # The library counts the synchronised pair (1 and 5) under the video's id:
  # both lines say so.
  if(NOT player_out MATCHES "stream 1 in the library, with its synchronised audio \\(stream 5\\): [0-9]+ accepted"
     OR NOT player_out MATCHES "stream 5 in the library: counted in stream 1's line \\(synchronised\\)")
    message(FATAL_ERROR "the library's lines do not explain the synchronised pair")
  endif()
elseif(CASE STREQUAL "scene")
  # The sync pair's last second stays in its window: pair the microphone
  # with a camera that keeps its picture size.
  # In live timing the player must keep up with real time. A machine that
  # falls behind (loaded, or a sanitizer build) fills a buffer, and the
  # client flushes it: camera 1 then loses the pictures up to its next key
  # frame, its second size with them. Such a run must still account for
  # every unit; the scene is then played again, three runs at most, and the
  # checks below hold for the first run that kept up.
  foreach(attempt 1 2 3)
    file(REMOVE_RECURSE ${WORK}/pictures ${WORK}/dump)
    run_player(rc err --duration 2 --quiet --sync 2,5 --summary-json ${WORK}/summary.json
               --out ${WORK}/pictures --dump ${WORK}/dump)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "exit status ${rc}")
    endif()
    check_summary(${WORK}/summary.json 5 FALSE)
    file(READ ${WORK}/summary.json json)
    string(JSON full GET "${json}" bufferFullCalls)
    if(full EQUAL 0)
      break()
    endif()
    string(JSON flushed GET "${json}" flushedReported)
    message(STATUS "run ${attempt} fell behind real time: ${full} buffer-full notices, "
                   "${flushed} units flushed")
  endforeach()
  if(NOT full EQUAL 0)
    message(FATAL_ERROR "every run fell behind real time; the machine is too slow for live timing")
  endif()
  check_summary(${WORK}/summary.json 5 TRUE)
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
  # The latency panel (from y 468 to 618) labels its unit-time ticks under it.
  list(GET plots 0 plot)
  file(READ ${plot} svg)
  string(REGEX MATCHALL "<text x=\"[0-9.]+\" y=\"[0-9.]+\"" labels "${svg}")
  set(under 0)
  foreach(label ${labels})
    string(REGEX REPLACE ".* y=\"([0-9]+).*" "\\1" y "${label}")
    if(y GREATER 618)
      math(EXPR under "${under} + 1")
    endif()
  endforeach()
  if(under LESS 2)
    message(FATAL_ERROR "${plot}: the latency panel has ${under} tick labels under it")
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
    "there is no stream|--drop|9@0.2"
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

if(CASE MATCHES "^(rawtiming|oddsizes|tracks|outputs|names|bframes|gray8)$" AND NOT FFMPEG)
  message(STATUS "no ffmpeg program: nothing to check")
  return()
endif()
set(testsrc -f lavfi -i testsrc2=size=320x240:rate=25)

if(CASE STREQUAL "rawtiming")
  # Raw streams carry no timestamps: 2 s of pictures must take 2 s of content,
  # not one millisecond each.
  make_clip(${WORK}/clip.h264 ${testsrc} -t 2 -c:v libx264 -bf 0 -g 25)
  make_clip(${WORK}/clip.hevc ${testsrc} -t 2 -c:v libx265 -bf 0 -g 25 -x265-params log-level=error)
  run_player(rc err --quiet --no-pictures --summary-json ${WORK}/summary.json
             ${WORK}/clip.h264 ${WORK}/clip.hevc)
  expect_exit(${rc} 0 "raw streams")
  check_summary(${WORK}/summary.json 2 TRUE)
  file(READ ${WORK}/summary.json json)
  string(JSON content GET "${json}" contentSeconds)
  if(content LESS 1.6)
    message(FATAL_ERROR "2 s of raw pictures took ${content} s of content")
  endif()
elseif(CASE STREQUAL "oddsizes")
  set(odd -f lavfi -i testsrc2=size=175x143:rate=10 -t 1)
  make_clip(${WORK}/h264.mp4 ${odd} -c:v libx264 -pix_fmt yuv420p)
  make_clip(${WORK}/hevc.mp4 ${odd} -c:v libx265 -x265-params log-level=error)
  make_clip(${WORK}/mjpeg.avi ${odd} -c:v mjpeg -pix_fmt yuvj420p)
  make_clip(${WORK}/mpeg4.mp4 ${odd} -c:v mpeg4)
  run_player(rc err --fast --quiet --format nv12 --dump ${WORK}/dump
             --summary-json ${WORK}/summary.json --out ${WORK}/pictures
             ${WORK}/h264.mp4 ${WORK}/hevc.mp4 ${WORK}/mjpeg.avi ${WORK}/mpeg4.mp4)
  expect_exit(${rc} 0 "odd-sized nv12 dumps")
  check_summary(${WORK}/summary.json 4 FALSE)
  file(GLOB y4m ${WORK}/dump/*.y4m)
  list(LENGTH y4m n)
  if(n LESS 4)
    message(FATAL_ERROR "${n} y4m dumps, expected 4")
  endif()
elseif(CASE STREQUAL "tracks")
  make_clip(${WORK}/mixed.ts ${testsrc} -f lavfi -i sine -t 1 -c:v libx264 -c:a mp2)
  run_player(rc err --fast --no-pictures --summary-json ${WORK}/summary.json ${WORK}/mixed.ts)
  expect_exit(${rc} 0 "a TS with an MP2 track")
  if(NOT err MATCHES "unsupported audio codec 'mp2'.*skipped")
    message(FATAL_ERROR "no warning about the skipped MP2 track")
  endif()
  check_summary(${WORK}/summary.json 1 TRUE)
elseif(CASE STREQUAL "outputs")
  make_clip(${WORK}/clip.mp4 ${testsrc} -t 1 -c:v libx264)
  file(WRITE ${WORK}/file "a file, not a folder")
  foreach(bad "--out;${WORK}/file/pictures" "--summary-json;${WORK}/missing/summary.json"
              "--dump;${WORK}/file/dump")
    run_player(rc err --quiet ${bad} ${WORK}/clip.mp4)
    if(rc EQUAL 0 OR err MATCHES "every pushed unit")
      message(FATAL_ERROR "${bad}: exit status ${rc}; the run went ahead")
    endif()
  endforeach()
  # A folder that exists but takes no files: refused with exit status 2
  # before anything plays. Root may write into a read-only folder; /sys
  # refuses it too.
  if(NOT EMULATOR)
    set(locked ${WORK}/locked)
    file(MAKE_DIRECTORY ${locked})
    file(CHMOD ${locked} PERMISSIONS OWNER_READ OWNER_EXECUTE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E touch ${locked}/probe RESULT_VARIABLE writable)
    if(writable EQUAL 0 AND IS_DIRECTORY /sys)
      set(locked /sys)
    endif()
    foreach(bad "--out;${locked};${WORK}/clip.mp4" "--dump;${locked};${WORK}/clip.mp4"
                "--screenshot;1:${locked}/shot.png;${WORK}/clip.mp4"
                "--record;${locked};rtsp://127.0.0.1:9/cam")
      run_player(rc err --quiet --duration 1 ${bad})
      if(NOT rc EQUAL 2 OR NOT err MATCHES "cannot write")
        message(FATAL_ERROR "${bad}: exit status ${rc}, expected 2 with 'cannot write'")
      endif()
    endforeach()
    file(CHMOD ${WORK}/locked PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  endif()
  execute_process(COMMAND ${EMULATOR} ${PLAYER} --quiet --no-pictures --summary-json - ${WORK}/clip.mp4
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${WORK})
  expect_exit(${rc} 0 "--summary-json -: ${err}")
  string(JSON accounted ERROR_VARIABLE bad GET "${out}" accounted)
  if(bad OR NOT accounted)
    message(FATAL_ERROR "standard output is not the JSON summary: ${out}")
  endif()
elseif(CASE STREQUAL "names")
  make_clip(${WORK}/clip.mp4 ${testsrc} -t 1 -c:v libx264)
  run_player(rc err --quiet --no-pictures --drop 1@0 --summary-json ${WORK}/summary.json
             ${WORK}/clip.mp4 ${WORK}/clip.mp4)
  expect_exit(${rc} 0 "the same file twice")
  file(READ ${WORK}/summary.json json)
  string(JSON first GET "${json}" streams 0 name)
  string(JSON second GET "${json}" streams 1 name)
  if(first STREQUAL second)
    message(FATAL_ERROR "both streams are called ${first}")
  endif()
  # Stream 1 was never wanted: nothing to take a latency from.
  string(JSON p50 TYPE "${json}" streams 0 latencyP50Ms)
  if(NOT p50 STREQUAL "NULL")
    message(FATAL_ERROR "stream 1 delivered nothing, yet its p50 is a ${p50}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${PLAYER} --quiet --no-pictures --drop 1@0 ${WORK}/clip.mp4
    OUTPUT_VARIABLE out ERROR_QUIET WORKING_DIRECTORY ${WORK})
  if(NOT out MATCHES "\n  1 [^\n]* +- +- +-\r?\n")  # Windows ends its lines with \r\n
    message(FATAL_ERROR "the table shows figures for a stream with nothing delivered:\n${out}")
  endif()
  # A stream is named after the file, without its folder: given as a Windows
  # path to the Windows build.
  if(EMULATOR)
    string(REPLACE "/" "\\" clip "Z:${WORK}/clip.mp4")
  else()
    set(clip ${WORK}/clip.mp4)
  endif()
  run_player(rc err --quiet --no-pictures --summary-json ${WORK}/named.json ${clip})
  expect_exit(${rc} 0 "${clip}")
  file(READ ${WORK}/named.json json)
  string(JSON name GET "${json}" streams 0 name)
  if(NOT name STREQUAL "clip.mp4:0")
    message(FATAL_ERROR "${clip} names its stream '${name}', expected 'clip.mp4:0'")
  endif()
elseif(CASE STREQUAL "options")
  run_player(rc err -h)
  expect_exit(${rc} 0 "-h")
  run_player(rc err --version)
  expect_exit(${rc} 0 "--version")
  # Bad values are refused before the built-in scene is encoded.
  file(MAKE_DIRECTORY ${WORK})
  file(WRITE ${WORK}/no-url.toml "[[camera]]\nname = \"A\"\n")
  file(WRITE ${WORK}/good.toml "[[camera]]\nurl = \"rtsp://127.0.0.1:9/a\"\n")
  foreach(bad "--format;rgb48" "--drop;4@9" "--add;4@8.5" "--drop;4@2;--duration;1"
          "--layout;2+2" "--layout;0x3" "--window-size;10x10" "--window-size;1280"
          "--cameras;${WORK}/none.toml" "--cameras;${WORK}/no-url.toml"
          "--cameras;${WORK}/good.toml;${WORK}/good.toml")
    run_player(rc err ${bad})
    if(NOT rc EQUAL 2 OR err MATCHES "encoding the built-in scene")
      message(FATAL_ERROR "${bad}: exit status ${rc}, expected 2 before any encoding")
    endif()
  endforeach()
  # Without --format the pictures come as I420, which the window shows as
  # they are.
  execute_process(COMMAND ${EMULATOR} ${PLAYER} --quiet --no-pictures --no-window --duration 0.5
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err WORKING_DIRECTORY ${WORK})
  expect_exit(${rc} 0 "the built-in scene without --format: ${err}")
  if(NOT out MATCHES "video, i420, 1 copy")
    message(FATAL_ERROR "the default output format is not i420:\n${out}")
  endif()
elseif(CASE STREQUAL "bframes")
  make_clip(${WORK}/bframes.mp4 ${testsrc} -t 2 -c:v libx264 -bf 3 -g 25)
  foreach(timing "" "--fast")
    run_player(rc err --quiet --no-pictures ${timing} --summary-json ${WORK}/summary.json
               ${WORK}/bframes.mp4)
    expect_exit(${rc} 0 "B-frames ${timing}")
    check_summary(${WORK}/summary.json 1 TRUE)
    file(READ ${WORK}/summary.json json)
    string(JSON pushed GET "${json}" streams 0 pushed)
    string(JSON delivered GET "${json}" streams 0 delivered)
    string(JSON flushed GET "${json}" streams 0 library flushed)
    string(JSON decoded GET "${json}" streams 0 library decoded)
    if(NOT delivered EQUAL pushed OR NOT decoded EQUAL pushed OR NOT flushed EQUAL 0)
      message(FATAL_ERROR "B-frames ${timing}: ${pushed} pushed, ${delivered} delivered, "
                          "${decoded} decoded, ${flushed} flushed")
    endif()
  endforeach()
elseif(CASE STREQUAL "gray8")
  # A black picture: limited-range luma 16, full-range gray 0. The luma of
  # every dump must agree with the i420 one.
  make_clip(${WORK}/grey.mp4 -f lavfi -i color=c=black:size=64x64:rate=10 -t 1 -c:v libx264
            -pix_fmt yuv420p)
  foreach(format i420 gray8)
    run_player(rc err --fast --quiet --no-pictures --format ${format} --dump ${WORK}/${format}
               ${WORK}/grey.mp4)
    expect_exit(${rc} 0 "--format ${format}")
    file(GLOB y4m ${WORK}/${format}/*.y4m)
    file(READ ${y4m} header LIMIT 200)
    string(FIND "${header}" "FRAME\n" at)
    math(EXPR at "${at} + 6 + 64 * 32 + 32")  # the middle of the first picture
    file(READ ${y4m} byte OFFSET ${at} LIMIT 1 HEX)
    math(EXPR luma_${format} "0x${byte}")
  endforeach()
  math(EXPR diff "${luma_gray8} - ${luma_i420}")
  if(diff GREATER 3 OR diff LESS -3)
    message(FATAL_ERROR "gray8 dump luma ${luma_gray8}, i420 dump luma ${luma_i420}")
  endif()
  if(luma_i420 LESS 12 OR luma_i420 GREATER 20)
    message(FATAL_ERROR "i420 dump of black has luma ${luma_i420}, expected 16")
  endif()
endif()

if(CASE STREQUAL "progress")
  run_player(rc err --duration 1 --no-pictures)
  expect_exit(${rc} 0 "the built-in scene")
  if(NOT err MATCHES "encoding the built-in scene \\(1.0 s\\): +[0-9]+%.*: 100%")
    message(FATAL_ERROR "no progress while the scene was encoded")
  endif()
endif()
