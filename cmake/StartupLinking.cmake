# stashel_link_for_startup(target): links a program for start-up speed.
#
# Every client call and every picker start pays the dynamic loader: each
# shared library costs its mapping, symbol lookups and relocations, and
# libstdc++ with ICU alone make a trivial program start several times slower
# than /bin/true. The C++ runtime and the heavy libraries come from Debian's
# static archives instead; libc (and with it libm) stays shared because the
# password-database lookup loads NSS modules through it. --as-needed drops
# the shared libraries that the same names still pull in transitively once
# the archives have resolved every symbol.
#
# Included before the targets are made: every object is compiled with a
# section per function and per datum, so that --gc-sections drops what no
# role reaches, relocated tables included.
#
# Position-independent programs would keep address randomisation for their
# own code, at the price of relocating the pointers in ~84 KiB of tables
# (vtables, ICU's locale tables) at every start: each page they lie on is
# copied and written before main, and the read-only remap of those pages after
# it is costly on virtual machines. Measured on a client call, that is about a
# sixth of /bin/true's time; the libraries, the heap and the stack stay
# randomised.
# STASHEL_PIE=ON trades that speed for the protection; packed relative
# relocations (DT_RELR) then shrink the table the loader reads from 240 KiB to
# 2 KiB where GNU ld links (lld 14 has no DT_RELR).
#
# With lld, `stashel` is laid out for its client calls: the functions they run
# (cmake/startup-order.txt, written by scripts/startup-order) come first, side
# by side, so that a call faults in a few pages of code instead of a page for
# nearly every function; faults dominate a client call's start on virtual
# machines. The shared libraries that stashel_core names for the tests stay on
# the link line, and lld would export each of our symbols that one of them
# also defines: --exclude-libs keeps the archives' symbols private. The picker
# keeps the default layout, and its exports: cairo must reach the one copy of
# XCB it shares with the picker.
include(CheckLinkerFlag)

option(STASHEL_PIE "Link the programs position-independent" OFF)

add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections> $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" STASHEL_LINKER_PACKS_RELOCATIONS)
check_linker_flag(CXX "-fuse-ld=lld" STASHEL_LINKER_LLD)
if(NOT STASHEL_LINKER_LLD)
  message(STATUS "lld not found: stashel keeps the default layout of its code (scripts/setup installs lld)")
endif()
set(STASHEL_STARTUP_ORDER ${CMAKE_CURRENT_LIST_DIR}/startup-order.txt)

set(STASHEL_STATIC_ARCHIVE_NAMES
  icuuc icudata pcre2-8 png16 turbojpeg webp gif xcb-xfixes xcb-randr xcb Xau Xdmcp z)

function(stashel_link_for_startup target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "CLIENT_ORDER" "" "")
  set(archives)
  foreach(name ${STASHEL_STATIC_ARCHIVE_NAMES} ${arg_UNPARSED_ARGUMENTS})
    find_library(STASHEL_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT STASHEL_ARCHIVE_${name})
      message(FATAL_ERROR "lib${name}.a not found: scripts/setup installs the -dev packages that ship it")
    endif()
    list(APPEND archives ${STASHEL_ARCHIVE_${name}})
  endforeach()
  target_link_libraries(${target} PRIVATE ${archives} ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:--gc-sections
    $<$<NOT:$<BOOL:${STASHEL_PIE}>>:-no-pie>)
  if(arg_CLIENT_ORDER AND STASHEL_LINKER_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${STASHEL_STARTUP_ORDER}
      LINKER:--no-warn-symbol-ordering LINKER:--exclude-libs,ALL)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${STASHEL_STARTUP_ORDER})
  elseif(STASHEL_PIE AND STASHEL_LINKER_PACKS_RELOCATIONS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()
