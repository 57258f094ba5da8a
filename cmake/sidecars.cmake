# Sidecar programs placed next to the executable (quarrystamp, pandoc).
