# The service end to end. Windows: the real sms-agent.exe installed, run and removed by Wine's
# service manager, one fresh Wine prefix per scenario. Linux: the stand-in refuses the service
# commands and `remover` still clears the data.
if(CMAKE_CROSSCOMPILING)
    set(servico_cenarios instalar_status_desinstalar instalar_duas_vezes agente_falha
                         desinstalar_sem_servico servico_manual remover_sem_painel
                         sms_pelo_servico pasta_plantada)
    foreach(cenario IN LISTS servico_cenarios)
        add_test(NAME windows.e2e.servico.${cenario}
                 COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/servico_wine.py --cenario ${cenario}
                         --wine-run ${PROJECT_SOURCE_DIR}/tools/wine-run
                         --pasta ${CMAKE_BINARY_DIR}/e2e-servico/${cenario}
                         --simulador ${modem_sim} -- $<TARGET_FILE:sms-agent>)
        set(labels e2e wine servico)
        if(cenario STREQUAL "sms_pelo_servico")
            # Needs the whole agent run (supervisor, port tasks, cloud task) inside the service.
            list(APPEND labels supervisor)
        endif()
        set_tests_properties(windows.e2e.servico.${cenario} PROPERTIES
            LABELS "${labels}" TIMEOUT 300 SKIP_RETURN_CODE 77)
    endforeach()

    # Stops that take a while, handles held by another program, and the window's removal of a
    # running service; a small Windows program plays the other program and the slow service.
    add_executable(ajudante-wine ${CMAKE_CURRENT_LIST_DIR}/ajudante_wine.cpp)
    target_link_options(ajudante-wine PRIVATE -municode)
    foreach(cenario IN ITEMS instalar_com_handle_aberto desinstalar_servico_lento
                             remover_pela_janela)
        add_test(NAME windows.e2e.servico.${cenario}
                 COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/servico_parada_wine.py
                         --cenario ${cenario} --wine-run ${PROJECT_SOURCE_DIR}/tools/wine-run
                         --pasta ${CMAKE_BINARY_DIR}/e2e-servico/${cenario}
                         --ajudante $<TARGET_FILE:ajudante-wine> -- $<TARGET_FILE:sms-agent>)
        set_tests_properties(windows.e2e.servico.${cenario} PROPERTIES
            LABELS "e2e;wine;servico" TIMEOUT 300 SKIP_RETURN_CODE 77)
    endforeach()
else()
    add_test(NAME e2e.servico.substituto
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/servico_substituto.py
                     --pasta ${CMAKE_BINARY_DIR}/e2e-servico/substituto -- $<TARGET_FILE:sms-agent>)
    set_tests_properties(e2e.servico.substituto PROPERTIES
        LABELS "e2e;servico" TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# The Debian package: its contents and lintian, then installed, removed and purged with
# dpkg --root in a folder of its own (the maintainer scripts run without a chroot there).
if(NOT WIN32 AND SMS_BUILD_DEB)
    add_test(NAME e2e.pacote.conteudo
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/pacote.py --deb ${SMS_DEB}
                     --arquitetura ${SMS_DEB_ARCH})
    add_test(NAME e2e.pacote.dpkg_root
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/pacote_raiz.py --deb ${SMS_DEB}
                     --pasta ${CMAKE_BINARY_DIR}/e2e-pacote/raiz)
    add_test(NAME e2e.pacote.unidade
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/unidade.py
                     --unidade ${PROJECT_SOURCE_DIR}/packaging/sms-olvan-agent.service
                     --programa $<TARGET_FILE:sms-agent>)
    set_tests_properties(e2e.pacote.conteudo e2e.pacote.dpkg_root e2e.pacote.unidade PROPERTIES
        LABELS "e2e;pacote" TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
