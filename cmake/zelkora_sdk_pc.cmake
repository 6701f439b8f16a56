# Writes the pkg-config file at install time, for the prefix installed to (which
# `cmake --install --prefix` may set anew). Set before: pc_template and pc_file, the
# file's template and output; pc_libdir and pc_includedir, the install dirs as configured;
# PROJECT_VERSION.
#
# Relative install dirs are given relative to the file's own folder, so that the install
# can be moved, except under /usr: pkg-config leaves its system dirs (/usr/lib/<multiarch>,
# /usr/include) out of --libs and --cflags only as it spells them itself, and a -L of the
# library dir spelled through the file's folder would come before other packages' own and
# link the system's copy of their libraries. /usr/local is no such dir to pkg-config and
# stays relocatable. Absolute dirs (as packagers pass them) are used as they are. A blank
# is written "\ ", as pkg-config reads it.
string(REGEX REPLACE "(.)/+$" "\\1" pc_install_prefix "${CMAKE_INSTALL_PREFIX}")
if(pc_install_prefix STREQUAL "/usr" OR IS_ABSOLUTE "${pc_libdir}")
  set(ZELKORA_PC_PREFIX "${pc_install_prefix}")
else()
  file(RELATIVE_PATH pc_prefix_from_pcdir /prefix/${pc_libdir}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_prefix_from_pcdir "${pc_prefix_from_pcdir}")
  set(ZELKORA_PC_PREFIX "\${pcfiledir}/${pc_prefix_from_pcdir}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  string(TOLOWER "pc_${dir}" configured)
  if(IS_ABSOLUTE "${${configured}}")
    set(ZELKORA_PC_${dir} "${${configured}}")
  else()
    set(ZELKORA_PC_${dir} "\${prefix}/${${configured}}")
  endif()
endforeach()
foreach(variable ZELKORA_PC_PREFIX ZELKORA_PC_LIBDIR ZELKORA_PC_INCLUDEDIR)
  string(REPLACE " " "\\ " ${variable} "${${variable}}")
endforeach()
configure_file("${pc_template}" "${pc_file}" @ONLY)
