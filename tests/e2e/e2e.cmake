# End-to-end tests: the real executable run as a process, and the shipped file's own checks.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/e2e)

if(CMAKE_CROSSCOMPILING)
    set(e2e_prefix windows.e2e)
    # Python3_EXECUTABLE, not a target: the emulator must wrap sms-agent.exe, not Python.
    set(run_agent ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:sms-agent>)
    set(e2e_labels "e2e;wine")
else()
    set(e2e_prefix e2e)
    set(run_agent $<TARGET_FILE:sms-agent>)
    set(e2e_labels e2e)
endif()

# The Linux build names its own folder and service and has no PowerShell hint.
if(WIN32)
    set(usage_file usage.txt)
else()
    set(usage_file usage_linux.txt)
endif()
# An unknown command word prints exactly the usage text on standard output (a pipe) and
# exits with 0; under Wine this is a GUI-subsystem exe writing to an inherited pipe.
add_test(NAME ${e2e_prefix}.usage_unknown_command
         COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/saida_exata.py --expected ${e2e_dir}/${usage_file}
                 -- ${run_agent} STATUS)
set_tests_properties(${e2e_prefix}.usage_unknown_command PROPERTIES
    LABELS "${e2e_labels}" TIMEOUT 180
    ENVIRONMENT "ProgramData=${CMAKE_BINARY_DIR}/e2e/ProgramData")

if(CMAKE_CROSSCOMPILING)
    # The shipped file: GUI subsystem, only system DLLs, icon/manifest/version resources.
    add_test(NAME windows.e2e.executable_resources
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/recursos_exe.py $<TARGET_FILE:sms-agent>
                     ${PROJECT_SOURCE_DIR}/assets/icone.png)
    set_tests_properties(windows.e2e.executable_resources PROPERTIES LABELS e2e TIMEOUT 60)
endif()

# The agent end to end: modem simulator (a Linux tool: under Wine the Linux build's), local
# panel, real binary. Windows runs get their own Wine prefix, since they link COM ports
# into it and stop its server at the end.
if(CMAKE_CROSSCOMPILING)
    set(modem_sim ${PROJECT_SOURCE_DIR}/build/linux/tools/modem-sim/modem-sim)
    set(e2e_agent ${PROJECT_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR}/wineprefix-e2e
                  $<TARGET_FILE:sms-agent>)
    set(e2e_flags --windows)
    set(e2e_scenarios vincular_e_entregar desvincular_sem_rede)
else()
    set(modem_sim $<TARGET_FILE:modem-sim>)
    set(e2e_agent $<TARGET_FILE:sms-agent>)
    set(e2e_flags "")
    set(e2e_scenarios vincular_e_entregar desvincular_sem_rede emulador_auth dois_agentes)
endif()
foreach(scenario IN LISTS e2e_scenarios)
    add_test(NAME ${e2e_prefix}.${scenario}
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/ponta_a_ponta.py --cenario ${scenario}
                     --simulador ${modem_sim} ${e2e_flags} -- ${e2e_agent})
    set_tests_properties(${e2e_prefix}.${scenario} PROPERTIES
        LABELS "${e2e_labels}" TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK wine-e2e)
endforeach()

# Blanks, quotes and backslashes in arguments survive the trip (Windows: the exe's own split).
add_test(NAME ${e2e_prefix}.argumentos
         COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/argumentos.py -- ${run_agent})
set_tests_properties(${e2e_prefix}.argumentos PROPERTIES LABELS "${e2e_labels}" TIMEOUT 300)

# Screenshot tests of the setup window.
include(${CMAKE_CURRENT_LIST_DIR}/janela.cmake)

# The Windows service and its Linux stand-in.
include(${CMAKE_CURRENT_LIST_DIR}/servico.cmake)

# Fault scenarios: the agent killed during a burst, its queue folder unwritable or full, the
# panel unreachable or misbehaving, modules misbehaving, and no secret in any output. The
# 2-minute outage carries the label "longo" besides "falhas"; every one runs in the full test
# command. Under Wine the shipped exe runs the ones where Windows code differs: file replacing
# after kills, queue write errors, unplug detection on a COM port, DPAPI credentials.
if(CMAKE_CROSSCOMPILING)
    set(falhas_cenarios queda_do_agente fila_sem_escrita serial_desplugar_no_cmgr segredos)
else()
    set(falhas_cenarios
        queda_do_agente fila_sem_escrita disco_cheio fila_apagada
        rede_fora rede_tempestades rede_401_alternado rede_securetoken_400 rede_404_status
        serial_desplugar_no_cmgr serial_modulo_mudo serial_lixo_e_utf8 serial_cmgr_sem_cabecalho
        serial_troca_de_chip segredos)
endif()
foreach(scenario IN LISTS falhas_cenarios)
    add_test(NAME ${e2e_prefix}.falhas.${scenario}
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/falhas.py --cenario ${scenario}
                     --simulador ${modem_sim} ${e2e_flags} -- ${e2e_agent})
    set_tests_properties(${e2e_prefix}.falhas.${scenario} PROPERTIES
        LABELS "${e2e_labels};falhas" TIMEOUT 300 SKIP_RETURN_CODE 77)
    if(CMAKE_CROSSCOMPILING)
        # One Wine prefix for every scenario: one at a time.
        set_tests_properties(${e2e_prefix}.falhas.${scenario} PROPERTIES RESOURCE_LOCK wine-e2e)
    endif()
endforeach()
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME e2e.falhas.rede_fora_2min
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/falhas.py --cenario rede_fora --longo
                     --simulador ${modem_sim} -- ${e2e_agent})
    set_tests_properties(e2e.falhas.rede_fora_2min PROPERTIES
        LABELS "e2e;falhas;longo" TIMEOUT 600 SKIP_RETURN_CODE 77)
endif()

# Console output: code pages, files, pipes and colours.
include(${CMAKE_CURRENT_LIST_DIR}/saida_console.cmake)

# The exe's event log messages and its signature.
include(${CMAKE_CURRENT_LIST_DIR}/exe_windows.cmake)

# HTTPS to the panel, the emulator variables, concurrent links, the panel's page in a browser.
include(${CMAKE_CURRENT_LIST_DIR}/seguranca.cmake)

# Batched delivery: the agent killed while a batch is on its way; nothing lost, nothing twice.
if(NOT CMAKE_CROSSCOMPILING)
    add_test(NAME e2e.lote.queda_no_lote
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/lote.py --simulador ${modem_sim}
                     -- ${e2e_agent})
    set_tests_properties(e2e.lote.queda_no_lote PROPERTIES
        LABELS "e2e;falhas" TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()

# The SMS intake in PDU mode: each fault of the text-mode intake, shown gone. Under Wine the
# shipped exe runs the long SMS in parts and the late reply.
if(CMAKE_CROSSCOMPILING)
    set(pdu_cenarios longo_em_partes resposta_atrasada)
else()
    set(pdu_cenarios
        textos_intactos longo_em_partes resposta_atrasada reinicio_do_modulo cmgd_falha)
endif()
foreach(scenario IN LISTS pdu_cenarios)
    add_test(NAME ${e2e_prefix}.pdu.${scenario}
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/entrada_pdu.py --cenario ${scenario}
                     --simulador ${modem_sim} ${e2e_flags} -- ${e2e_agent})
    set_tests_properties(${e2e_prefix}.pdu.${scenario} PROPERTIES
        LABELS "${e2e_labels}" TIMEOUT 300 SKIP_RETURN_CODE 77)
    if(CMAKE_CROSSCOMPILING)
        set_tests_properties(${e2e_prefix}.pdu.${scenario} PROPERTIES RESOURCE_LOCK wine-e2e)
    endif()
endforeach()

# Module families: one agent, one simulated module per quirk of the family, every SMS on the
# panel once and every slot Online. Under Wine the families whose quirks touch the serial
# timing (lines ended by CR alone, numeric results) run on the shipped exe.
if(CMAKE_CROSSCOMPILING)
    set(familias_e2e simcom cinterion)
else()
    set(familias_e2e padrao wavecom simcom simcom3g quectel huawei cinterion)
endif()
foreach(familia IN LISTS familias_e2e)
    add_test(NAME ${e2e_prefix}.modulos.${familia}
             COMMAND ${Python3_EXECUTABLE} ${e2e_dir}/modulos.py --cenario ${familia}
                     --simulador ${modem_sim} ${e2e_flags} -- ${e2e_agent})
    set_tests_properties(${e2e_prefix}.modulos.${familia} PROPERTIES
        LABELS "${e2e_labels}" TIMEOUT 300 SKIP_RETURN_CODE 77)
    if(CMAKE_CROSSCOMPILING)
        set_tests_properties(${e2e_prefix}.modulos.${familia} PROPERTIES RESOURCE_LOCK wine-e2e)
    endif()
endforeach()
