/// @file
/// @brief Export macros of the two platform libraries: Orva-Bases (locks,
/// events, threads, GUIDs, log, time, kernel waits) and Orva-Platform-Common
/// (plug-in loader, watermark checker, media ids, result texts, plug-in
/// interfaces).
#pragma once

/// @name Export and import
/// @{

/// What a library marks to export, and what its users see: dllexport and
/// dllimport on Windows, default visibility elsewhere.

#if defined(_WIN32)
#define ORVA_DECL_EXPORT __declspec(dllexport)
#define ORVA_DECL_IMPORT __declspec(dllimport)
#else
#define ORVA_DECL_EXPORT __attribute__((visibility("default")))
#define ORVA_DECL_IMPORT __attribute__((visibility("default")))
#endif

/// @}

/// @brief Marks what Orva-Bases exports.
#if defined(ORVA_BASES_BUILD)
#define ORVA_BASES_API ORVA_DECL_EXPORT
#else
#define ORVA_BASES_API ORVA_DECL_IMPORT
#endif

/// @brief Marks what Orva-Platform-Common exports.
#if defined(ORVA_COMMON_BUILD)
#define ORVA_COMMON_API ORVA_DECL_EXPORT
#else
#define ORVA_COMMON_API ORVA_DECL_IMPORT
#endif
