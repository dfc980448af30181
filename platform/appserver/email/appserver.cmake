# The e-mail needs Qt Gui (QPdfWriter draws the NFS-e) and libcurl (SMTP).
find_package(CURL REQUIRED)
target_link_libraries(nfse_appserver_lib PRIVATE Qt6::Gui CURL::libcurl)
