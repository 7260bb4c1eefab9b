# The decoder's output for a list of PDUs, compared with an independent decoder from npm.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(pdu_dump ${CMAKE_CURRENT_LIST_DIR}/pdu_dump.cpp)
    target_link_libraries(pdu_dump PRIVATE sms_parse sms_dep_json sms_warnings)
endif()
