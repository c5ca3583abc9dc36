// The interface's lint: the rules of hooks and the dependency lists of effects, callbacks and
// memos, and the accessibility rules of JSX (names, roles, labels, keyboard handlers), over every
// source file of ui/src. Run from ui/ with this file as the config.
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import jsxA11y from 'eslint-plugin-jsx-a11y';

export default [
  {
    files: ['src/**/*.ts', 'src/**/*.tsx'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { ecmaVersion: 'latest', sourceType: 'module', ecmaFeatures: { jsx: true } },
    },
    plugins: { 'react-hooks': reactHooks, 'jsx-a11y': jsxA11y },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      ...jsxA11y.flatConfigs.recommended.rules,
      // The drop-down list renders a button, which a label around it names as it names an input.
      'jsx-a11y/label-has-associated-control': ['error', { controlComponents: ['Dropdown'] }],
    },
  },
];
