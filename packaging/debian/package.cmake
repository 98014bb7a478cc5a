# What Debian asks of a package beyond its program: a long description, a
# stripped binary, the copyright and changelog in its documentation folder,
# and a manual page. Included from the program's folder before CPack.
set(CPACK_PACKAGE_DESCRIPTION "\
One click on Tolvane's small always-on-top window puts a file name stamped
with the local date and time on the clipboard, for example
'Archi 2026-12-15 15.07.09', and sends the window to its taskbar entry.
Paste the name into a Save As box with Ctrl+V or Shift+Insert.

The time is written as the regional settings write the long time, with every
colon turned into a full stop so that the name is a valid file name.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
set(debian_out ${PROJECT_BINARY_DIR}/packaging/debian)
configure_file(${debian_dir}/changelog.in ${debian_out}/changelog @ONLY)
configure_file(${debian_dir}/tolvane.1.in ${debian_out}/tolvane.1 @ONLY)
# Compressed without a name or time inside, so that the package is the same
# whenever it is made.
foreach(file changelog tolvane.1)
    add_custom_command(OUTPUT ${debian_out}/${file}.gz
        COMMAND gzip -9nc ${debian_out}/${file} > ${debian_out}/${file}.gz
        DEPENDS ${debian_out}/${file} COMMENT "Compressing ${file}")
endforeach()
add_custom_target(tolvane_debian_docs ALL DEPENDS ${debian_out}/changelog.gz ${debian_out}/tolvane.1.gz)

install(FILES ${debian_dir}/copyright ${debian_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tolvane)
install(FILES ${debian_out}/tolvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
