# SPDX-License-Identifier: MIT
"""Every public class, method and function of the package has a docstring:
the package and its public modules are walked, so a new one without one
fails here."""
import importlib
import inspect
import pkgutil

import kelvo


def _public_modules():
    yield kelvo
    for info in pkgutil.iter_modules(kelvo.__path__):
        if not info.name.startswith("_"):
            yield importlib.import_module(f"kelvo.{info.name}")


def _public_names(module):
    names = getattr(module, "__all__", None)
    return names if names is not None else [n for n in vars(module) if not n.startswith("_")]


def _undocumented_members(cls):
    """The class's own public methods and properties without a docstring of their own."""
    for name, member in vars(cls).items():
        if name.startswith("_"):
            continue
        function = member.fget if isinstance(member, property) else getattr(member, "__func__", member)
        if inspect.isfunction(function) and not (function.__doc__ or "").strip():
            yield f"{cls.__module__}.{cls.__qualname__}.{name}"


def undocumented():
    missing, seen = set(), set()
    for module in _public_modules():
        if not (module.__doc__ or "").strip():
            missing.add(module.__name__)
        for name in _public_names(module):
            obj = getattr(module, name)
            if not (inspect.isclass(obj) or inspect.isfunction(obj)) or id(obj) in seen:
                continue
            if not getattr(obj, "__module__", "").startswith("kelvo"):
                continue  # imported from elsewhere (typing, dataclasses, ...)
            seen.add(id(obj))
            own = vars(obj).get("__doc__") if inspect.isclass(obj) else obj.__doc__
            if not (own or "").strip():
                missing.add(f"{obj.__module__}.{obj.__qualname__}")
            if inspect.isclass(obj):
                missing.update(_undocumented_members(obj))
    return sorted(missing)


def test_every_public_callable_has_a_docstring():
    assert undocumented() == []


def test_the_walk_finds_a_missing_docstring(monkeypatch):
    def bare(x):
        return x

    monkeypatch.setattr(kelvo.dumps, "bare", bare, raising=False)
    bare.__module__ = "kelvo.dumps"
    monkeypatch.setattr(kelvo.Card, "bare", bare, raising=False)
    assert {"kelvo.dumps.test_the_walk_finds_a_missing_docstring.<locals>.bare",
            "kelvo.reader.Card.bare"} <= set(undocumented())
