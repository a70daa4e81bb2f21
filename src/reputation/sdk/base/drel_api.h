/* Shared conventions of the SDK's C surface: C linkage and the promise that no C++
   exception leaves a function of that surface. */
#ifndef PTX_REPUTATION_SDK_DREL_API_H
#define PTX_REPUTATION_SDK_DREL_API_H

#ifdef __cplusplus
#define DREL_BEGIN_DECLS extern "C" {
#define DREL_END_DECLS }
#define DREL_NOTHROW noexcept
#else
#define DREL_BEGIN_DECLS
#define DREL_END_DECLS
#define DREL_NOTHROW
#endif

#if defined(__GNUC__)
#define DREL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define DREL_PRINTF(fmt, args)
#endif

#endif
