# Text and colours as the receiving side sees them: `status` into a pipe and a file, the log's
# terminal copy into a pipe and a terminal; under Wine also a console whose page is 850.
if(CMAKE_CROSSCOMPILING)
    add_test(NAME windows.e2e.saida_console
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/saida_console.py
                     --pasta ${CMAKE_BINARY_DIR}/e2e-saida-console --windows
                     --wine-run ${PROJECT_SOURCE_DIR}/tools/wine-run
                     --testes $<TARGET_FILE:test_plataforma> $<TARGET_FILE:sms-agent>)
    set_tests_properties(windows.e2e.saida_console PROPERTIES LABELS "e2e;wine" TIMEOUT 300)
else()
    add_test(NAME e2e.saida_console
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/saida_console.py
                     --pasta ${CMAKE_BINARY_DIR}/e2e-saida-console $<TARGET_FILE:sms-agent>)
    set_tests_properties(e2e.saida_console PROPERTIES LABELS e2e TIMEOUT 120)
endif()
