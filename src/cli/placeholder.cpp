namespace tess::cli {}
