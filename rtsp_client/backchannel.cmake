# Two-way audio: the ONVIF audio backchannel the library speaks itself.
target_sources(drexa_rtsp_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/backchannel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backchannel_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtp_audio_packetizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtsp_auth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rtsp_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sdp_tracks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_stream.cpp
)

korb_test(rtsp_backchannel_unit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/backchannel_test.cpp
  LIBS drexa_rtsp_core)
