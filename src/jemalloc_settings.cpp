// jemalloc's settings for the server, read when it starts (MALLOC_CONF in the environment still overrides them).
//
// Handing freed pages back to the system (madvise) makes every core that runs a server thread flush its address
// translations, and the calling thread waits until they all have; on a paravirtualized machine that wait takes
// long, and longer still when one of those cores is descheduled. Under many connections coming and going, the
// I/O threads made some 300 such calls a second and the small requests beside them stalled together for tens of
// milliseconds at a time:
// - background_thread: freed pages go back from jemalloc's own threads, not from the I/O thread that allocates;
// - slab_sizes: small blocks come from slabs of 16 pages rather than of one to a few, so that far fewer slabs
//   empty out and are handed back as connections come and go.
// Under bench/resource_bounds.sh's attacks this halved the calls and took /health's p99 from 1.9-3.1 ms to
// 1.4-1.8 ms; its quiet p99 and the memory the attacks grow the process by stayed the same.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "background_thread:true,slab_sizes:1-16384:16";
}
