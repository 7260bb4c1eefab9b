# The PDU decoder against node-pdu, an independent decoder (a test tool only, installed by
# tools/node-pdu/install.sh): the decoder's output for each PDU comes from pdu_dump, and the
# modem simulator's encoder (when it has one) adds its messages through pdu_sim.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(pdu_dump ${CMAKE_CURRENT_LIST_DIR}/pdu_dump.cpp)
    target_link_libraries(pdu_dump PRIVATE sms_parse sms_dep_json sms_warnings)

    set(pdu_sim_args "")
    if(TARGET sms_modem_sim AND EXISTS ${PROJECT_SOURCE_DIR}/tools/modem-sim/pdu.hpp)
        add_executable(pdu_sim ${CMAKE_CURRENT_LIST_DIR}/pdu_sim.cpp)
        target_link_libraries(pdu_sim PRIVATE sms_modem_sim sms_dep_json sms_warnings)
        set(pdu_sim_args --simulador $<TARGET_FILE:pdu_sim>)
    endif()

    find_program(SMS_NODE node)
    if(SMS_NODE)
        add_test(NAME parse.pdu_node_pdu
                 COMMAND ${SMS_NODE} ${PROJECT_SOURCE_DIR}/tools/node-pdu/compara.cjs
                         ${pdu_sim_args} $<TARGET_FILE:pdu_dump> ${PROJECT_SOURCE_DIR}/fuzz/corpus/pdu)
    else()
        add_test(NAME parse.pdu_node_pdu
                 COMMAND sh -c "echo 'node not found: the comparison with node-pdu is skipped'; exit 77")
    endif()
    set_tests_properties(parse.pdu_node_pdu PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
