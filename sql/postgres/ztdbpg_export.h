// Export macro of the PostgreSQL module: what carries ZTDBPG_EXPORT is visible to the
// programs that link it; everything else stays hidden.
#ifndef ZTDBPG_EXPORT_H
#define ZTDBPG_EXPORT_H

#define ZTDBPG_EXPORT __attribute__((visibility("default")))

#endif
