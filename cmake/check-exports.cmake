# cmake -DOBJDUMP=... -DMODULE=... -P check-exports.cmake: the export table of
# KORB.dll holds the eight names, undecorated, and nothing else; the DLL
# imports only system libraries (no run-time DLL has to go beside it).
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n([^\n]+\n)+" table "${dump}")
string(REGEX MATCHALL "\\] [^\n]+" names "${table}")
list(TRANSFORM names REPLACE "^\\] " "")
list(SORT names)
set(expected CreateOnvifPtr DURerIConnect DURerIDisconnect DURerISetInfo DeleteOnvifPtr
    ONVIFSetInfo ProfileEditDlg ReleaseDlgRes)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports are '${names}', expected '${expected}'")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(TOLOWER "${import}" import)
  if(import MATCHES "libwinpthread|libstdc|libgcc|jsoncpp")
    message(FATAL_ERROR "KORB.dll needs a DLL beside it: ${import}")
  endif()
endforeach()
message(STATUS "KORB.dll exports exactly: ${names}")
