# Sanitizers for the whole build, chosen by the presets:
#   TOLVEX_SANITIZE  ASan+UBSan (preset asan)
#   TOLVEX_TSAN      ThreadSanitizer (preset tsan)
#   TOLVEX_FUZZ      libFuzzer's coverage plus ASan+UBSan (preset fuzz, clang only); the fuzz
#                    targets add -fsanitize=fuzzer when they link (tests/fuzz)
# UBSan findings abort so that a test or an input with undefined behaviour fails instead of
# printing and passing.
if(TOLVEX_SANITIZE AND (TOLVEX_TSAN OR TOLVEX_FUZZ))
    message(FATAL_ERROR "TOLVEX_SANITIZE cannot be combined with TOLVEX_TSAN or TOLVEX_FUZZ")
endif()
if(TOLVEX_TSAN AND TOLVEX_FUZZ)
    message(FATAL_ERROR "TOLVEX_TSAN cannot be combined with TOLVEX_FUZZ")
endif()

if(TOLVEX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(TOLVEX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(TOLVEX_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TOLVEX_FUZZ needs clang (libFuzzer); configure with the fuzz preset")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
