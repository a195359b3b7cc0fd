# zentabctl start-up and answer time: bench/run-zentabctl.sh times one whole `zentabctl rate`
# process against one curl process fetching the same rate URL from the same quenmarkd. It needs
# both programs in the release build; this target builds them.
if(TARGET zentabctl AND TARGET quenmarkd)
  add_custom_target(bench_zentabctl DEPENDS zentabctl quenmarkd)
endif()
