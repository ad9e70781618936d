# The default registry file of the system information launcher: the first place after the user's
# own configuration where it looks ($XDG_CONFIG_DIRS, /etc/xdg by default).
include(GNUInstallDirs)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/registry.reg
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/humtone)
