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
# Position-independent programs keep address randomisation for their own
# code, which now holds the C++ runtime and the image decoders, at the price
# of relocating the pointers in ~84 KiB of tables (vtables, ICU's locale
# tables) at every start: each page they lie on is copied and written before
# main, and the read-only remap of those pages after it is costly on virtual
# machines. Measured on a client call, that is a third of /bin/true's time.
# Packed relative relocations (DT_RELR) shrink the table the loader reads from
# 240 KiB to 2 KiB; the pages written remain. STASHEL_PIE=OFF trades the
# protection for that speed.
include(CheckLinkerFlag)

option(STASHEL_PIE "Link the programs position-independent" ON)

add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections> $<$<COMPILE_LANGUAGE:C,CXX>:-fdata-sections>)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" STASHEL_LINKER_PACKS_RELOCATIONS)

set(STASHEL_STATIC_ARCHIVE_NAMES
  icuuc icudata pcre2-8 png16 turbojpeg webp gif xcb-xfixes xcb-randr xcb Xau Xdmcp z)

function(stashel_link_for_startup target)
  set(archives)
  foreach(name ${STASHEL_STATIC_ARCHIVE_NAMES} ${ARGN})
    find_library(STASHEL_ARCHIVE_${name} NAMES lib${name}.a)
    if(NOT STASHEL_ARCHIVE_${name})
      message(FATAL_ERROR "lib${name}.a not found: scripts/setup installs the -dev packages that ship it")
    endif()
    list(APPEND archives ${STASHEL_ARCHIVE_${name}})
  endforeach()
  target_link_libraries(${target} PRIVATE ${archives} ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed LINKER:--gc-sections
    $<$<BOOL:${STASHEL_LINKER_PACKS_RELOCATIONS}>:LINKER:-z,pack-relative-relocs>
    $<$<NOT:$<BOOL:${STASHEL_PIE}>>:-no-pie>)
endfunction()
