// ThreadSanitizer suppressions built into the harness (ThreadSanitizer build
// only), for umockdev's own internals: the harness runs umockdev's testbed in
// its own process, and umockdev's worker thread and the main thread share its
// (and GLib's) registration records of devices and ioctl paths without locks
// that TSan sees. Each entry names a umockdev or GLib function that only
// umockdev calls in this process; none names our code, so a race in the
// harness's ioctl handler is still reported, as are races in the children
// (the libusb backend and the roster), which run without suppressions.
extern "C" const char* __tsan_default_suppressions() {
  return "race:umockdev_ioctl_base_unregister_path\n"
         "race:g_rec_mutex_clear\n"
         "race:g_strdup\n"
         "race:g_realloc\n"
         // GLib's own calls into the allocator (free from g_free, its
         // internals unsymbolised): umockdev's worker frees records that the
         // main thread made; the stacks name no function of ours to match.
         "called_from_lib:libglib-2.0.so.0\n";
}
