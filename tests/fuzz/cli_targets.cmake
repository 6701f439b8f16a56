# The fuzz targets that compile the program's source into themselves: they link
# the program's build of the units, the HTTP client and the service settings.
set(fuzz_cli_targets service_records)
