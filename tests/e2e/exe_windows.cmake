# The shipped exe beyond its first resources: the event log (its message table and its
# source) and, further down, its signature.
if(NOT CMAKE_CROSSCOMPILING)
    return()
endif()
add_test(NAME windows.e2e.mensagens_eventos
         COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/mensagens_exe.py $<TARGET_FILE:sms-agent>
                 ${PROJECT_SOURCE_DIR}/src/plataforma/eventos.hpp)
set_tests_properties(windows.e2e.mensagens_eventos PROPERTIES LABELS e2e TIMEOUT 60)

# The event log source: registered by instalar, used by the running service, removed by
# desinstalar (one fresh Wine prefix).
add_test(NAME windows.e2e.servico.eventos
         COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/eventos_wine.py
                 --wine-run ${PROJECT_SOURCE_DIR}/tools/wine-run
                 --pasta ${CMAKE_BINARY_DIR}/e2e-servico/eventos $<TARGET_FILE:sms-agent>)
set_tests_properties(windows.e2e.servico.eventos PROPERTIES
    LABELS "e2e;wine;servico" TIMEOUT 300 SKIP_RETURN_CODE 77)

# Signing a copy with tools/sign-exe.sh and throw-away certificates (with and without a
# time-stamp), verified by osslsigncode; the signed copy still runs.
add_test(NAME windows.e2e.assinatura
         COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/assinatura.py
                 --pasta ${CMAKE_BINARY_DIR}/e2e-assinatura
                 --assinar ${PROJECT_SOURCE_DIR}/tools/sign-exe.sh
                 --wine-run ${PROJECT_SOURCE_DIR}/tools/wine-run
                 --prefixo ${CMAKE_BINARY_DIR}/wineprefix --uso ${e2e_dir}/usage.txt
                 $<TARGET_FILE:sms-agent>)
set_tests_properties(windows.e2e.assinatura PROPERTIES
    LABELS "e2e;wine" TIMEOUT 300 SKIP_RETURN_CODE 77)
