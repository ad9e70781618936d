# The default registry file of the system information launcher: where it looks after the user's
# own configuration ($XDG_CONFIG_DIRS, /etc/xdg by default, then this SYSCONFDIR/xdg, which the
# reader is compiled with).
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/registry.reg
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/humtone)

# In the Debian package the file is a conffile: an upgrade keeps the administrator's edits. dpkg
# marks nothing by itself (that is debhelper's work, which CPack does not use), so the list is
# written here and CPack puts it in the control archive.
set(HUMTONE_CONFFILES ${CMAKE_BINARY_DIR}/debian/conffiles)
file(WRITE ${HUMTONE_CONFFILES} "${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/humtone/registry.reg\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${HUMTONE_CONFFILES})
