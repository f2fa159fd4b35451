# Runs at install time, so the entry names the executable under the prefix actually used
# (`cmake --install build --prefix DIR` included), not the one chosen at configure time.
set(apps_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUORVANE_DATADIR}/applications")
set(QUORVANE_EXEC "${CMAKE_INSTALL_PREFIX}/${QUORVANE_BINDIR}/quorvane")
configure_file("${QUORVANE_DESKTOP_TEMPLATE}" "${apps_dir}/quorvane.desktop" @ONLY)
message(STATUS "Installing: ${apps_dir}/quorvane.desktop")
# The handler cache lets xdg-mime and xdg-open find the scheme's entry; skipped with DESTDIR,
# where the package's own post-install step refreshes the cache on the target system.
find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
if(UPDATE_DESKTOP_DATABASE AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${apps_dir}")
endif()
