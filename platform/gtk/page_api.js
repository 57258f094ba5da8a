// Injected into every top-level page: the page API.
