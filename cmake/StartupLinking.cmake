# stashel_link_for_startup(target [CLIENT]): links one of the programs.
#
# Both programs are position-independent, so their own code is randomised as
# well as the libraries, heap and stack, and they have full RELRO: the
# relocated tables and every imported function's address are bound and made
# read-only before main. Binding them all at start measured no slower than
# binding them lazily. STASHEL_PIE=OFF links position-dependent instead, which
# spares each start the relocation of the static runtime's tables (about
# 0.5 ms of a client call here) and gives up the randomisation of the
# programs' code.
#
# The image codecs and zlib come from the system's shared libraries: the
# daemon decodes what any X client hands it, and the distribution's security
# updates of those libraries reach it without a rebuild. Static, and why:
# - the C++ runtime and ICU, in both programs: they read no outside data that
#   a codec would (ICU only looks up character properties and lower-cases
#   text), and as shared libraries they are most of a start's relocations
#   (about 3 ms of a picker start). No other library of either program loads
#   them, so each has one copy in the process.
# - in `stashel` only, XCB (with Xau and Xdmcp) and PCRE2: XCB reads only the
#   X server's replies and hands a selection's contents on as bytes it does
#   not interpret, Xau and Xdmcp read the user's own authority file, and PCRE2
#   compiles only the patterns of the user's configuration and reads copied
#   text as characters to match, as ICU does. Shared, they and what they load
#   (libbsd, libmd) are seven more libraries for every client call to map and
#   relocate, measured at about 1 ms a call.
# libc and libm stay shared (the password-database lookup loads NSS modules
# through libc). --as-needed drops the shared libraries that the archives'
# names still pull in once the archives have resolved every symbol, and
# --exclude-libs exports nothing of the archives, so that no shared library
# binds to a static copy.
#
# The picker links every other library shared: cairo and pango load XCB,
# libpng, zlib and (through GLib) PCRE2 for themselves, and the picker uses
# those same copies.
#
# `stashel` (CLIENT) is also linked for its client calls, whose start is
# mostly page faults on virtual machines: every object is compiled with a
# section per function and per datum so that --gc-sections drops what no role
# reaches, and with lld the functions the client commands run
# (cmake/startup-order.txt, written by scripts/startup-order) come first, side
# by side, so that a call faults in a few pages of code instead of a page for
# nearly every function. Measured on a client call, dropping the unreached
# sections saves about 0.1 to 0.3 ms and the order 0.2 to 0.5 ms. Dropping
# them did not measurably shorten a picker start, whose time goes to fonts and
# X, so the picker keeps the default link.
include(CheckLinkerFlag)

option(STASHEL_PIE "Link the programs position-independent, their code randomised" ON)

add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections> $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>)
check_linker_flag(CXX "-fuse-ld=lld" STASHEL_LINKER_LLD)
if(NOT STASHEL_LINKER_LLD)
  message(STATUS "lld not found: stashel keeps the default layout of its code (scripts/setup installs lld)")
endif()
set(STASHEL_STARTUP_ORDER ${CMAKE_CURRENT_LIST_DIR}/startup-order.txt)

set(STASHEL_STATIC_ARCHIVE_NAMES icuuc icudata)
set(STASHEL_CLIENT_STATIC_ARCHIVE_NAMES pcre2-8 xcb-xfixes xcb Xau Xdmcp)

function(stashel_link_for_startup target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CLIENT" "" "")
  set(names ${STASHEL_STATIC_ARCHIVE_NAMES})
  if(arg_CLIENT)
    list(APPEND names ${STASHEL_CLIENT_STATIC_ARCHIVE_NAMES})
  endif()
  set(archives)
  foreach(name ${names})
    find_library(STASHEL_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT STASHEL_ARCHIVE_${name})
      message(FATAL_ERROR "lib${name}.a not found: scripts/setup installs the -dev packages that ship it")
    endif()
    list(APPEND archives ${STASHEL_ARCHIVE_${name}})
  endforeach()
  target_link_libraries(${target} PRIVATE ${archives} ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed
    LINKER:--exclude-libs,ALL LINKER:-z,relro LINKER:-z,now $<IF:$<BOOL:${STASHEL_PIE}>,-pie,-no-pie>)
  if(arg_CLIENT)
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
    if(STASHEL_LINKER_LLD)
      target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${STASHEL_STARTUP_ORDER}
        LINKER:--no-warn-symbol-ordering)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${STASHEL_STARTUP_ORDER})
    endif()
  endif()
endfunction()
