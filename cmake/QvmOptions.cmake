# Warnings, sanitizers and the per-layer library helper shared by every target.

add_library(qvm_warnings INTERFACE)
target_compile_options(qvm_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(QVM_WERROR)
    target_compile_options(qvm_warnings INTERFACE -Werror)
endif()

if(QVM_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(QVM_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(QVM_SANITIZE STREQUAL "fuzzer")
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(NOT QVM_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QVM_SANITIZE must be address, thread, fuzzer or empty")
endif()

# qvm_layer(<name> SOURCES ... DEPS ...): one static library per layer, the
# folder it is declared in. Includes are written from src/ ("base/Fader.h"),
# but each library has an include root of its own: a folder of the build tree
# that holds nothing but a link named after the layer's folder. A file sees
# only its own layer and the layers its library links, so an include of any
# other layer does not build, inline code or not.
function(qvm_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE qvm_warnings)
endfunction()
