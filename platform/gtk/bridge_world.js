// Injected into the bridge world of the top frame.
