"""travex: latent Gaussian models fitted with the omba engine.

The native modules (``sections``, ``_safety``, ``collect``, ``binary``,
``areaprior``, ``precinv``) are imported on demand by their full names.
"""

__version__ = "0.1.0"
