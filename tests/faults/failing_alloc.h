#ifndef JWTLENS_FAILING_ALLOC_H
#define JWTLENS_FAILING_ALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

/* The next n allocations succeed; then one fails (once) or all do. */
void alloc_fail_after(long n, int once);
/* Stops failing; 1 if an allocation failed since the last arming. */
int alloc_disarm(void);

#ifdef __cplusplus
}
#endif

#endif
