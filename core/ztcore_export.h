// Export macro of the core library: everything it exports carries ZTCORE_EXPORT; the rest
// stays hidden.
#ifndef ZTCORE_EXPORT_H
#define ZTCORE_EXPORT_H

#define ZTCORE_EXPORT __attribute__((visibility("default")))

#endif
