# Every third-party library is exposed through one of these interface targets, so the
# folders' CMakeLists are the same on both targets:
#   sms_dep_json  sms_dep_log  sms_dep_date  sms_dep_curl  sms_dep_pcre2  sms_dep_os
#   sms_dep_sodium (Linux only: the credential stand-in)
#   sms_dep_gui (Dear ImGui with its GLFW and OpenGL 3 backends, and on Windows its Win32 and
#                Direct3D 11 ones; GLFW, OpenGL, stb_image)

find_package(Threads REQUIRED)

add_library(sms_warnings INTERFACE)
target_compile_options(sms_warnings INTERFACE -Wall -Wextra $<$<BOOL:${SMS_WERROR}>:-Werror>)

foreach(dep json log date curl pcre2 os sodium gui)
    add_library(sms_dep_${dep} INTERFACE)
endforeach()

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    find_package(nlohmann_json 3.11 CONFIG REQUIRED)
    find_package(spdlog CONFIG REQUIRED)
    find_package(fmt CONFIG REQUIRED)
    find_package(CURL REQUIRED)
    pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    if(NOT EXISTS /usr/include/date/date.h)
        message(FATAL_ERROR "date/date.h not found (Debian package libhowardhinnant-date-dev)")
    endif()

    target_link_libraries(sms_dep_json INTERFACE nlohmann_json::nlohmann_json)
    target_link_libraries(sms_dep_log INTERFACE spdlog::spdlog fmt::fmt)
    target_link_libraries(sms_dep_curl INTERFACE CURL::libcurl)
    target_link_libraries(sms_dep_pcre2 INTERFACE PkgConfig::PCRE2)
    target_compile_definitions(sms_dep_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8)
    target_link_libraries(sms_dep_sodium INTERFACE PkgConfig::SODIUM)
    target_link_libraries(sms_dep_os INTERFACE Threads::Threads)

    # Debian's libimgui.a holds the backends too and takes stb_truetype from libstb.
    pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
    find_package(glfw3 3.3 CONFIG REQUIRED)
    find_package(OpenGL REQUIRED)
    target_link_libraries(sms_dep_gui INTERFACE PkgConfig::IMGUI glfw OpenGL::GL)
else()
    if(NOT SMS_DEPS_PREFIX OR NOT EXISTS "${SMS_DEPS_PREFIX}/lib")
        message(FATAL_ERROR "SMS_DEPS_PREFIX (${SMS_DEPS_PREFIX}) does not hold the MinGW "
                            "libraries: run tools/build-mingw-deps.sh first")
    endif()
    # Packages found under another prefix at an earlier configure (the cache keeps their
    # folders) are looked up again under this one.
    foreach(pkg CURL PCRE2 glfw3 imgui)
        if(DEFINED CACHE{${pkg}_DIR})
            string(FIND "${${pkg}_DIR}" "${SMS_DEPS_PREFIX}/" at)
            if(NOT at EQUAL 0)
                unset(${pkg}_DIR CACHE)
            endif()
        endif()
    endforeach()
    list(PREPEND CMAKE_PREFIX_PATH "${SMS_DEPS_PREFIX}")
    list(PREPEND CMAKE_FIND_ROOT_PATH "${SMS_DEPS_PREFIX}")

    find_package(CURL CONFIG REQUIRED)
    set(PCRE2_USE_STATIC_LIBS ON)
    find_package(PCRE2 CONFIG REQUIRED COMPONENTS 8BIT)

    # Header-only libraries come from the Linux -dev packages; never add /usr/include itself
    # (glibc headers break MinGW), only links to the folders we need.
    set(hdr ${CMAKE_BINARY_DIR}/third_party_include)
    file(MAKE_DIRECTORY ${hdr})
    foreach(dir nlohmann spdlog fmt date stb)
        if(NOT EXISTS ${hdr}/${dir})
            file(CREATE_LINK /usr/include/${dir} ${hdr}/${dir} SYMBOLIC)
        endif()
    endforeach()

    target_include_directories(sms_dep_json SYSTEM INTERFACE ${hdr})
    target_include_directories(sms_dep_log SYSTEM INTERFACE ${hdr})
    target_compile_definitions(sms_dep_log INTERFACE FMT_HEADER_ONLY SPDLOG_HEADER_ONLY)
    target_link_libraries(sms_dep_curl INTERFACE CURL::libcurl)
    target_link_libraries(sms_dep_pcre2 INTERFACE PCRE2::8BIT)
    target_compile_definitions(sms_dep_pcre2 INTERFACE PCRE2_CODE_UNIT_WIDTH=8 PCRE2_STATIC)
    target_link_libraries(sms_dep_os INTERFACE Threads::Threads bcrypt crypt32 advapi32 shell32
                                               ws2_32 ole32 oleaut32 uuid dwmapi)

    if(NOT EXISTS "${SMS_DEPS_PREFIX}/include/imgui/backends/imgui_impl_dx11.h")
        message(FATAL_ERROR "SMS_DEPS_PREFIX (${SMS_DEPS_PREFIX}) holds a Dear ImGui without its "
                            "Win32 and Direct3D 11 backends (an older build of the MinGW "
                            "libraries): run tools/build-mingw-deps.sh again")
    endif()
    find_package(imgui CONFIG REQUIRED) # brings glfw3 and OpenGL
    # Direct3D 11 for the window's fallback (the imgui package names them too).
    target_link_libraries(sms_dep_gui INTERFACE imgui::imgui glfw OpenGL::GL gdi32 d3d11 dxgi
                                                d3dcompiler)
    target_include_directories(sms_dep_gui SYSTEM INTERFACE ${hdr}) # stb/stb_image.h
endif()
target_include_directories(sms_dep_date SYSTEM INTERFACE
    $<IF:$<BOOL:${WIN32}>,${CMAKE_BINARY_DIR}/third_party_include,/usr/include>)
target_compile_definitions(sms_dep_date INTERFACE HAS_REMOTE_API=0 USE_OS_TZDB=0)
