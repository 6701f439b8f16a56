# The round trip of the longest plain text holds about 4 GiB at its peak: the tests take
# the lock of the tests that hold gigabytes. Huge pages for malloc's large blocks, as
# touching them a page of 4 KiB at a time costs seconds of page faults on a virtual machine.
set(test_properties
  "RESOURCE_LOCK zelkora_memory TIMEOUT 280 ENVIRONMENT_MODIFICATION GLIBC_TUNABLES=set:glibc.malloc.hugetlb=1")
