# The agent against the local panel over HTTPS (a throw-away CA from openssl): refused while the
# CA is trusted nowhere; under Wine also accepted once the CA is in the prefix's root store.
# Then `vincular` against itself (two at once, many rounds) and against bad input.
if(CMAKE_CROSSCOMPILING)
    add_executable(raiz-teste ${CMAKE_CURRENT_LIST_DIR}/raiz_teste_win32.cpp)
    target_link_libraries(raiz-teste PRIVATE crypt32 advapi32)
    target_link_options(raiz-teste PRIVATE -static -static-libgcc -static-libstdc++)
    set(seg_agent ${PROJECT_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR}/wineprefix-seguranca
                  $<TARGET_FILE:sms-agent>)
    set(tls_flags --windows --raiz-teste $<TARGET_FILE:raiz-teste>)
    set(vinculo_flags --windows --rodadas 3)
else()
    set(seg_agent $<TARGET_FILE:sms-agent>)
    set(tls_flags "")
    set(vinculo_flags --rodadas 8)
endif()
add_test(NAME ${e2e_prefix}.tls_painel
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tls_painel.py ${tls_flags}
                 -- ${seg_agent})
add_test(NAME ${e2e_prefix}.vinculo_seguro
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/vinculo_seguro.py ${vinculo_flags}
                 -- ${seg_agent})
# One data folder per Wine prefix: one scenario at a time there.
set_tests_properties(${e2e_prefix}.tls_painel ${e2e_prefix}.vinculo_seguro PROPERTIES
    LABELS "${e2e_labels}" TIMEOUT 300 RESOURCE_LOCK seguranca-e2e)
