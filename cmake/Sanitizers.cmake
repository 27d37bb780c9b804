# Sanitizer builds apply to everything, JUCE included, so that container overflows and
# races inside the framework's calls are seen as well.
if(QUILLFERN_SANITIZE AND QUILLFERN_TSAN)
    message(FATAL_ERROR "QUILLFERN_SANITIZE and QUILLFERN_TSAN cannot be combined")
endif()

if(QUILLFERN_SANITIZE)
    # vptr is left out: hosted plugins are objects from other binaries whose type information
    # the check cannot see, so the framework's casts on them would all be reported.
    add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(QUILLFERN_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(QUILLFERN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUILLFERN_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
    endif()
    # Everything gets the sanitizers; coverage is added in fuzz/, where the targets are. Without
    # them a run finds only crashes, hangs and failed checks, at several times the pace. Undefined
    # behaviour stops the run as a crash does, so the fuzzer keeps the input that caused it;
    # vptr is left out, as in the sanitizer build, for the hosted plugins' objects.
    if(QUILLFERN_FUZZ_SANITIZERS)
        add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=address,undefined)
    endif()
endif()
