// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { Actions } from '../../foundation/actions';
import type { AiProvider, Member, Session } from '../../foundation/records';
import { fakeFetch, createHost, installDialogPolyfill, Reply, type Route } from '../../testing/screens';
import type { McpToken } from './api';
import { ANTHROPIC_API_URL, EXAMPLE_PROVIDER_URL, IntegrationsScreen } from './index';
import { assistantEndpoint, assistantSnippet } from './snippets';

beforeAll(installDialogPolyfill);
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

const me = (role: string): Member => ({
  id: 'm-1',
  name: 'Alice Martin',
  email: 'alice@example.test',
  role,
  enabled: true,
  createdAt: 0,
});
const sessionOf = (role: string): Session => ({
  member: me(role),
  workspace: { id: 'w', name: 'Atelier Nord', timezone: 'Europe/Paris' },
  csrf: '',
  serverNow: 0,
});

const ollama: AiProvider = {
  id: 'p-1',
  name: 'Ollama de l’équipe',
  kind: 'openai-compatible',
  baseUrl: 'http://gpu.internal:11434/v1',
  model: 'mistral-small',
  enabled: true,
  hasSecret: true,
};
const claude: AiProvider = {
  ...ollama,
  id: 'p-2',
  name: 'Claude',
  kind: 'anthropic',
  enabled: false,
  hasSecret: false,
};

const SECRET = 'cvn_mcp_secret-shown-once';

function draw(role: string, routes: Record<string, Route>, providers: AiProvider[] = [ollama, claude]) {
  const server = fakeFetch({ 'GET /mcp-tokens': () => [], ...routes });
  const { probe, Host } = createHost();
  render(
    <Host>
      {(actions, revision) => (
        <IntegrationsScreen
          loaded
          session={sessionOf(role)}
          providers={providers}
          revision={revision}
          serverUrl="https://temps.example.test/"
          actions={actions}
        />
      )}
    </Host>,
  );
  return { server, probe };
}

const dialog = () => document.querySelector('dialog') as HTMLDialogElement | null;

describe('the assistant snippets', () => {
  it.each([
    ['https://temps.example.test/', 'https://temps.example.test/mcp'],
    ['https://temps.example.test', 'https://temps.example.test/mcp'],
    // Only one final "/" goes.
    ['http://127.0.0.1:8080/base//', 'http://127.0.0.1:8080/base//mcp'],
  ])('the endpoint of %s is %s', (server, endpoint) => {
    expect(assistantEndpoint(server)).toBe(endpoint);
  });

  it('writes the Codex and Claude Code configurations', () => {
    const endpoint = 'https://temps.example.test/mcp';
    expect(assistantSnippet('codex', endpoint)).toBe(
      [
        '[mcp_servers.corvalen]',
        'url = "https://temps.example.test/mcp"',
        'bearer_token_env_var = "CORVALEN_MCP_TOKEN"',
        'enabled_tools = ["corvalen_list_projects", "corvalen_get_my_timer", "corvalen_list_my_times", "corvalen_create_work_note_draft", "corvalen_get_my_work_summary"]',
      ].join('\n'),
    );
    expect(assistantSnippet('claude', endpoint)).toBe(
      JSON.stringify(
        {
          mcpServers: {
            corvalen: {
              type: 'http',
              url: endpoint,
              headers: { Authorization: 'Bearer ${CORVALEN_MCP_TOKEN}' },
            },
          },
        },
        null,
        2,
      ),
    );
    // The endpoint is written as a JSON string: quotes and backslashes escaped.
    expect(assistantSnippet('codex', 'http://h/"x\\/mcp').split('\n')[1]).toBe('url = "http://h/\\"x\\\\/mcp"');
  });

  it('switches the snippet shown between the two assistants', () => {
    draw('contributor', {});
    const block = () => document.querySelector('pre.code-block')!.textContent!;
    expect(block()).toContain('[mcp_servers.corvalen]');
    fireEvent.click(screen.getByRole('button', { name: 'Claude Code' }));
    expect(block()).toContain('"mcpServers"');
    expect(screen.getByRole('button', { name: 'Claude Code' }).className).toBe('selected');
  });
});

describe('a new assistant token', () => {
  const created: McpToken = { id: 't-9', name: 'Codex portable', expiresAt: 1_800_000_000, scopes: ['projects.read'] };

  function creating() {
    const tokens: McpToken[] = [];
    return draw('contributor', {
      'GET /mcp-tokens': () => [...tokens],
      'POST /mcp-tokens': (sent) => {
        const body = sent.body as { name: string; scopes: string[] };
        tokens.push({ ...created, name: body.name, scopes: body.scopes });
        return { ...created, token: SECRET };
      },
    });
  }

  const openForm = () => {
    fireEvent.click(screen.getByRole('button', { name: /Créer un accès/ }));
    return within(dialog()!);
  };
  const box = (form: ReturnType<typeof within>, label: string) => form.getByLabelText(label) as HTMLInputElement;

  it('sends the four default scopes in table order, 30 days, and the name', async () => {
    const { server } = creating();
    const form = openForm();
    fireEvent.change(form.getByLabelText('Nom de l’accès'), { target: { value: 'Codex portable' } });
    expect((form.getByLabelText('Durée de validité') as HTMLSelectElement).value).toBe('30');
    fireEvent.submit(form.getByLabelText('Nom de l’accès').closest('form')!);
    await waitFor(() => expect(server.changes()).toHaveLength(1));
    expect(server.changes()[0]).toEqual({
      method: 'POST',
      path: '/mcp-tokens',
      body: {
        name: 'Codex portable',
        days: 30,
        scopes: ['projects.read', 'time.read_own', 'work.read_own', 'work.draft_own'],
      },
    });
  });

  it('sends the scopes in the order they were ticked, and cannot be sent without one', async () => {
    const { server } = creating();
    const form = openForm();
    fireEvent.change(form.getByLabelText('Nom de l’accès'), { target: { value: 'x' } });
    fireEvent.change(form.getByLabelText('Durée de validité'), { target: { value: '365' } });
    const submit = form.getByRole('button', { name: 'Créer l’accès' }) as HTMLButtonElement;
    for (const label of [
      'Lire mes projets',
      'Lire mes temps et mon chronomètre',
      'Lire mes notes et comptes rendus',
      'Proposer des brouillons privés',
    ]) {
      fireEvent.click(box(form, label));
    }
    expect(submit.disabled).toBe(true);
    fireEvent.click(box(form, 'Démarrer, mettre en pause et arrêter mon temps'));
    fireEvent.click(box(form, 'Lire mes notes et comptes rendus'));
    fireEvent.click(box(form, 'Lire mes projets'));
    expect(submit.disabled).toBe(false);
    fireEvent.submit(submit.form!);
    await waitFor(() => expect(server.changes()).toHaveLength(1));
    expect(server.changes()[0].body).toEqual({
      name: 'x',
      days: 365,
      scopes: ['timer.write_own', 'work.read_own', 'projects.read'],
    });
  });

  it('stays shown across the reload that follows, and is kept nowhere else', async () => {
    const { probe } = creating();
    const form = openForm();
    fireEvent.change(form.getByLabelText('Nom de l’accès'), { target: { value: 'Codex portable' } });
    fireEvent.submit(form.getByLabelText('Nom de l’accès').closest('form')!);
    // The list behind the dialog shows the new row only after the reload.
    await waitFor(() => expect(screen.getByText('Codex portable')).toBeTruthy());
    const field = within(dialog()!).getByLabelText('Jeton MCP personnel') as HTMLTextAreaElement;
    expect(field.value).toBe(SECRET);
    expect(field.readOnly).toBe(true);
    expect(document.activeElement).toBe(field);
    field.setSelectionRange(0, 0);
    fireEvent.blur(field);
    fireEvent.focus(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, SECRET.length]);
    expect(JSON.stringify(probe.notices)).not.toContain(SECRET);
    expect(JSON.stringify({ ...localStorage })).not.toContain(SECRET);

    fireEvent.click(within(dialog()!).getByRole('button', { name: 'J’ai conservé mon jeton' }));
    expect(dialog()).toBeNull();
    expect(document.body.innerHTML).not.toContain(SECRET);
    // Opening the form again starts empty.
    const again = openForm();
    expect(again.queryByLabelText('Jeton MCP personnel')).toBeNull();
    expect((again.getByLabelText('Nom de l’accès') as HTMLInputElement).value).toBe('');
  });

  it('shows no token after a refused creation and keeps what was typed', async () => {
    const { probe } = draw('contributor', {
      'POST /mcp-tokens': () => new Reply(400, { message: 'Choisissez au moins un droit.' }),
    });
    const form = openForm();
    fireEvent.change(form.getByLabelText('Nom de l’accès'), { target: { value: 'Refusé' } });
    fireEvent.submit(form.getByLabelText('Nom de l’accès').closest('form')!);
    await waitFor(() => expect(probe.notices.at(-1)?.error).toBe(true));
    expect(form.queryByLabelText('Jeton MCP personnel')).toBeNull();
    expect((form.getByLabelText('Nom de l’accès') as HTMLInputElement).value).toBe('Refusé');
  });
});

describe('the token list', () => {
  const listed: McpToken = { id: 't-1', name: 'Claude Code', expiresAt: 1_900_000_000, scopes: ['a', 'b'] };

  const LOADING = 'Chargement des accès…';
  const NONE = 'Vous n’avez encore accordé aucun accès à un assistant.';
  const lines = () => [LOADING, NONE].filter((text) => screen.queryByText(text) !== null);

  it.each([
    ['an empty list', [], [NONE], ''],
    // Neither line would be true: the message says what happened.
    ['a failure', new Reply(503, { message: 'Le serveur est indisponible.' }), [], 'Le serveur est indisponible.'],
  ])('shows that the list is loading until its first answer, then %s', async (_case, reply, after, alert) => {
    let release: (answer: Reply | McpToken[]) => void = () => {};
    draw('contributor', { 'GET /mcp-tokens': () => new Promise((resolve) => (release = resolve)) });
    await waitFor(() => expect(lines()).toEqual([LOADING]));
    await act(async () => release(reply));
    expect(lines()).toEqual(after);
    expect(screen.queryByRole('alert')?.textContent ?? '').toBe(alert);
  });

  it('revokes a token after asking', async () => {
    let tokens = [listed];
    const { server, probe } = draw('contributor', {
      'GET /mcp-tokens': () => tokens,
      'DELETE /mcp-tokens/t-1': () => {
        tokens = [];
        return {};
      },
    });
    const row = (await screen.findByText('Claude Code', { selector: 'strong' })).closest('li')!;
    expect(row.textContent).toContain('2 droit(s)');
    fireEvent.click(within(row).getByRole('button', { name: 'Révoquer' }));
    expect(dialog()!.textContent).toContain('Retirer immédiatement l’accès « Claude Code » à vos données Corvalen ?');
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Révoquer' }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(server.changes()).toEqual([{ method: 'DELETE', path: '/mcp-tokens/t-1', body: undefined }]);
    expect(probe.notices.at(-1)?.text).toBe('Accès révoqué.');
    await screen.findByText('Vous n’avez encore accordé aucun accès à un assistant.');
  });

  it('keeps the previous list under a failed load, drops an overtaken answer and clears the error on success', async () => {
    const answers: ((answer: Reply | McpToken[]) => void)[] = [];
    fakeFetch({ 'GET /mcp-tokens': () => new Promise((resolve) => answers.push(resolve)) });
    const actions: Actions = {
      act: async () => true,
      pending: false,
      refresh: async () => {},
      open: () => {},
      close: () => {},
    };
    const drawn = (revision: number) => (
      <IntegrationsScreen
        loaded
        session={sessionOf('contributor')}
        providers={[]}
        revision={revision}
        serverUrl="http://x"
        actions={actions}
      />
    );
    const { rerender } = render(drawn(1));
    await waitFor(() => expect(answers).toHaveLength(1));
    await act(async () => answers[0]([listed]));
    await screen.findByText('Claude Code', { selector: 'strong' });

    rerender(drawn(2));
    await waitFor(() => expect(answers).toHaveLength(2));
    const offline = 'Cette vue nécessite le serveur. Vos temps locaux sont conservés.';
    await act(async () => answers[1](new Reply(503, { message: offline })));
    expect((await screen.findByRole('alert')).textContent).toBe(offline);
    expect(screen.getByText('Claude Code', { selector: 'strong' })).toBeTruthy();

    rerender(drawn(3));
    rerender(drawn(4));
    await waitFor(() => expect(answers).toHaveLength(4));
    await act(async () => answers[3]([{ ...listed, id: 't-2', name: 'Le plus récent' }]));
    await act(async () => answers[2]([{ ...listed, id: 't-3', name: 'Dépassé' }]));
    expect(screen.getByText('Le plus récent')).toBeTruthy();
    expect(screen.queryByText('Dépassé')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the AI providers', () => {
  it.each([
    ['admin', true],
    ['manager', false],
    ['contributor', false],
  ])('as %s: “Ajouter” and the configure buttons shown = %s', (role, shown) => {
    draw(role, {});
    expect(screen.queryByRole('button', { name: /^Ajouter$/ }) !== null).toBe(shown);
    expect(screen.queryAllByRole('button', { name: /^Configurer / })).toHaveLength(shown ? 2 : 0);
    const rows = document.querySelectorAll('.integration-list')[0].querySelectorAll('li');
    expect([...rows].map((row) => row.textContent)).toEqual([
      'Ollama de l’équipemistral-small · Compatible OpenAIActif',
      'Claudemistral-small · ClaudeDésactivé',
    ]);
  });

  it('shows the empty state without providers', () => {
    draw('admin', {}, []);
    expect(screen.getByText('À vous de choisir votre moteur')).toBeTruthy();
  });

  const cases: {
    what: string;
    provider?: AiProvider;
    fill: (form: ReturnType<typeof within>) => void;
    request: string;
    body: Record<string, unknown>;
  }[] = [
    {
      what: 'a new provider with no key typed',
      fill: (form) => {
        fireEvent.change(form.getByLabelText('Nom du fournisseur'), { target: { value: 'Ollama' } });
        fireEvent.change(form.getByLabelText(/^Identifiant du modèle/), { target: { value: 'llama3' } });
      },
      request: 'POST /providers',
      body: {
        name: 'Ollama',
        kind: 'openai-compatible',
        baseUrl: EXAMPLE_PROVIDER_URL,
        model: 'llama3',
        enabled: false,
        clearSecret: false,
      },
    },
    {
      what: 'a stored key kept when the field stays empty, erased when asked',
      provider: ollama,
      fill: (form) => fireEvent.click(form.getByLabelText('Effacer la clé enregistrée')),
      request: 'PATCH /providers/p-1',
      body: {
        name: ollama.name,
        kind: ollama.kind,
        baseUrl: ollama.baseUrl,
        model: ollama.model,
        enabled: true,
        clearSecret: true,
      },
    },
    {
      what: 'a typed key, a disabled provider, Claude chosen then the other kind then Claude again',
      provider: claude,
      fill: (form) => {
        const kind = form.getByLabelText('Type d’API');
        fireEvent.change(form.getByLabelText(/^Adresse du serveur IA/), {
          target: { value: 'https://typed.example/v1' },
        });
        fireEvent.change(kind, { target: { value: 'openai-compatible' } });
        fireEvent.change(kind, { target: { value: 'anthropic' } });
        fireEvent.change(form.getByLabelText('Clé du fournisseur (si nécessaire)'), { target: { value: 'sk-1' } });
      },
      request: 'PATCH /providers/p-2',
      body: {
        name: 'Claude',
        kind: 'anthropic',
        baseUrl: ANTHROPIC_API_URL,
        model: claude.model,
        enabled: false,
        apiKey: 'sk-1',
        clearSecret: false,
      },
    },
  ];

  it.each(cases)('sends $request for $what', async ({ provider, fill, request, body }) => {
    const [method, path] = request.split(' ');
    const { server, probe } = draw('admin', { [request]: () => ({}) });
    if (provider) fireEvent.click(screen.getByRole('button', { name: `Configurer ${provider.name}` }));
    else fireEvent.click(screen.getByRole('button', { name: /^Ajouter$/ }));
    const form = within(dialog()!);
    fill(form);
    fireEvent.submit(form.getByLabelText('Nom du fournisseur').closest('form')!);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(server.changes()).toEqual([{ method, path, body }]);
    expect(probe.notices.at(-1)?.text).toBe('Fournisseur enregistré.');
  });

  it('labels the key field by whether a key is stored and never lets the browser fill it', () => {
    draw('admin', {});
    fireEvent.click(screen.getByRole('button', { name: 'Configurer Ollama de l’équipe' }));
    const stored = within(dialog()!).getByLabelText('Nouvelle clé (laisser vide pour conserver)') as HTMLInputElement;
    expect([stored.type, stored.autocomplete, stored.value]).toEqual(['password', 'new-password', '']);
    fireEvent.click(within(dialog()!).getByRole('button', { name: 'Annuler' }));
    fireEvent.click(screen.getByRole('button', { name: 'Configurer Claude' }));
    expect(within(dialog()!).queryByLabelText('Effacer la clé enregistrée')).toBeNull();
    const fresh = within(dialog()!).getByLabelText('Clé du fournisseur (si nécessaire)') as HTMLInputElement;
    expect(fresh.autocomplete).toBe('new-password');
  });
});
