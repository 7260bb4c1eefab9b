# The agent against the local panel over HTTPS (a throw-away CA from openssl): refused while the
# CA is trusted nowhere; under Wine also accepted once the CA is in the prefix's root store.
if(CMAKE_CROSSCOMPILING)
    add_executable(raiz-teste ${CMAKE_CURRENT_LIST_DIR}/raiz_teste_win32.cpp)
    target_link_libraries(raiz-teste PRIVATE crypt32 advapi32)
    target_link_options(raiz-teste PRIVATE -static -static-libgcc -static-libstdc++)
    set(tls_agent ${PROJECT_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR}/wineprefix-tls
                  $<TARGET_FILE:sms-agent>)
    set(tls_flags --windows --raiz-teste $<TARGET_FILE:raiz-teste>)
else()
    set(tls_agent $<TARGET_FILE:sms-agent>)
    set(tls_flags "")
endif()
add_test(NAME ${e2e_prefix}.tls_painel
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/tls_painel.py ${tls_flags}
                 -- ${tls_agent})
set_tests_properties(${e2e_prefix}.tls_painel PROPERTIES LABELS "${e2e_labels}" TIMEOUT 300)
