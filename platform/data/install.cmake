# The default registry file of the system information launcher: where it looks after the user's
# own configuration ($XDG_CONFIG_DIRS, /etc/xdg by default, then this SYSCONFDIR/xdg, which the
# reader is compiled with).
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/registry.reg
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/humtone)

# In the Debian package it is a conffile (debhelper marks every file under /etc), so an upgrade
# keeps the administrator's edits.
