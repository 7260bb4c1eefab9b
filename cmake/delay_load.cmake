# Windows: the exe's imports of DLLs that are not KnownDLLs are delay-loaded, so they are
# looked for only after the entry point has restricted the DLL search to System32. A static
# import would be loaded by the loader from the exe's own folder first, where a standard user
# may have put a file of that name. Each delay-import library is made by dlltool from the
# names the normal import library exports, under the normal name in a folder searched first,
# so every -l<name> of the link line (ours and the libraries') takes it. An entry "lib:dll"
# names an import library whose DLL is called otherwise (d3dcompiler:d3dcompiler_47).
function(sms_delay_load target)
    find_program(SMS_DLLTOOL NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-dlltool
                                   x86_64-w64-mingw32-dlltool REQUIRED)
    set(out_dir ${CMAKE_BINARY_DIR}/delay-load)
    set(libs "")
    foreach(entry IN LISTS ARGN)
        string(REPLACE ":" ";" parts "${entry}")
        list(GET parts 0 name)
        list(GET parts -1 dll)
        find_library(SMS_IMPORT_LIB_${name} NAMES lib${name}.a ${name} REQUIRED NO_CACHE)
        set(lib ${out_dir}/lib${name}.a)
        add_custom_command(
            OUTPUT ${lib}
            COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${SMS_DLLTOOL} -DDLL=${dll}
                    -DIMPORT_LIB=${SMS_IMPORT_LIB_${name}} -DOUT=${lib}
                    -P ${PROJECT_SOURCE_DIR}/cmake/delay_lib.cmake
            DEPENDS ${PROJECT_SOURCE_DIR}/cmake/delay_lib.cmake
            COMMENT "delay-import library for ${dll}.dll")
        list(APPEND libs ${lib})
    endforeach()
    add_custom_target(${target}-delay-libs DEPENDS ${libs})
    add_dependencies(${target} ${target}-delay-libs)
    target_link_options(${target} PRIVATE -L${out_dir})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${libs})
endfunction()
