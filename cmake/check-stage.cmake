# cmake -DSTAGE=... -P check-stage.cmake: the Windows stage holds exactly
# plugins/KORB.dll, DrexaCodecLib/DrexaRTSP_Client.dll and bin/korb-host.exe
# (besides ANR_INFO.ini, which the plug-in writes there when it runs, as it
# does in a host's installation).
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE files RELATIVE "${STAGE}" "${STAGE}/*")
list(REMOVE_ITEM files ANR_INFO.ini)
list(SORT files)
set(expected DrexaCodecLib/DrexaRTSP_Client.dll bin/korb-host.exe plugins/KORB.dll)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the stage holds '${files}', expected '${expected}'")
endif()
message(STATUS "the stage holds exactly: ${files}")
